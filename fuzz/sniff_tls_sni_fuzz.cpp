// An application's first bytes read as a TLS ClientHello. A name comes back
// lower-cased and without bytes of 0x80 or above.

#include <algorithm>

#include "engine/tcp_sniff.hpp"
#include "support/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto name = qn::engine::sniff_tls_sni({data, size});
  if (name) {
    QN_FUZZ_CHECK(std::none_of(name->begin(), name->end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
    }));
  }
  return 0;
}
