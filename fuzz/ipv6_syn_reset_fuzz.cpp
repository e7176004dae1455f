// An IPv6 packet from an application. A reset that comes back is a whole IPv6 TCP
// segment with RST set and a right checksum.

#include "engine/tun_pumps.hpp"
#include "support/fuzz.hpp"
#include "tcpip/wire/checksum.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reset = qn::engine::ipv6_syn_reset({data, size});
  if (!reset) {
    return 0;
  }
  const auto& p = *reset;
  QN_FUZZ_CHECK(p[0] >> 4 == 6);
  QN_FUZZ_CHECK((p[4] << 8 | p[5]) == 20 && p[6] == 6);
  QN_FUZZ_CHECK(p[40 + 13] & 0x04);
  // Pseudo-header: both addresses, the TCP length and the protocol.
  qn::tcpip::Checksum sum;
  sum.add(qn::ByteSpan(p).subspan(8, 32));
  sum.add_u16(20);
  sum.add_u16(6);
  sum.add(qn::ByteSpan(p).subspan(40));
  QN_FUZZ_CHECK(sum.finish() == 0);
  return 0;
}
