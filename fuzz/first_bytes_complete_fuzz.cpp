// Whether an application's first bytes could still grow into a name: the answer
// must not depend on bytes past the end it is given, so a prefix is looked at too.

#include "engine/tcp_sniff.hpp"
#include "support/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qn::ByteSpan bytes(data, size);
  (void)qn::engine::first_bytes_complete(bytes);
  (void)qn::engine::first_bytes_complete(bytes.first(size / 2));
  return 0;
}
