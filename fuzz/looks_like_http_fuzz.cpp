// Whether an application's first bytes start an HTTP request.

#include "engine/tcp_sniff.hpp"
#include "support/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)qn::engine::looks_like_http({data, size});
  return 0;
}
