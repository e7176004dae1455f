// The socket address of a "tcp:" IPC endpoint, given on the command line by the
// other process. An address that parses prints back to text that parses to it.

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "helper/ipc_endpoint.hpp"
#include "support/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto endpoint = qn::helper::parse_socket_address(qn::as_text({data, size}));
  if (!endpoint) {
    return 0;
  }
  const auto& address = endpoint->address();
  const std::string text = address.is_v4()
                               ? fmt::format("{}:{}", address.to_string(), endpoint->port())
                               : fmt::format("[{}]:{}", address.to_string(), endpoint->port());
  const auto again = qn::helper::parse_socket_address(text);
  QN_FUZZ_CHECK(again.has_value() && *again == *endpoint);
  return 0;
}
