// An application's first bytes read as an HTTP request: the Host value comes back
// lower-cased.

#include <algorithm>

#include "engine/tcp_sniff.hpp"
#include "support/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto host = qn::engine::sniff_http_host({data, size});
  if (host) {
    QN_FUZZ_CHECK(
        std::none_of(host->begin(), host->end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
  }
  return 0;
}
