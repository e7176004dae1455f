// One read from a TUN with offloads: a virtio-net header, then a packet the
// application's kernel built. Every segment cut from a TCPv4 segmentation packet
// is a whole IPv4 packet with a right header checksum; a refused read adds nothing.

#include <vector>

#include "engine/gso_split.hpp"
#include "engine/vnet_header.hpp"
#include "support/fuzz.hpp"
#include "tcpip/wire/checksum.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> read(data, data + size);
  qn::engine::PacketBatch out;
  if (!qn::engine::split_tun_read(read, out)) {
    QN_FUZZ_CHECK(out.empty());
    return 0;
  }
  const bool segmented = size >= qn::engine::kVnetHeaderLength &&
                         (data[1] & ~qn::engine::vnet::kGsoEcn) == qn::engine::vnet::kGsoTcpv4;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const qn::ByteSpan packet = out[i];
    QN_FUZZ_CHECK(packet.size() <= 65535);
    if (segmented) {
      QN_FUZZ_CHECK(packet.size() >= 40 && packet[0] >> 4 == 4);
      const std::size_t header = (packet[0] & 0x0f) * 4u;
      QN_FUZZ_CHECK(header >= 20 && header <= packet.size());
      QN_FUZZ_CHECK(static_cast<std::size_t>(packet[2] << 8 | packet[3]) == packet.size());
      qn::tcpip::Checksum sum;
      sum.add(packet.subspan(0, header));
      QN_FUZZ_CHECK(sum.finish() == 0);
    }
  }
  return 0;
}
