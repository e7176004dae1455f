#include "engine/gso_split.hpp"

#include <algorithm>

#include "engine/segment_fields.hpp"
#include "engine/vnet_header.hpp"
#include "tcpip/wire/checksum.hpp"
#include "tcpip/wire/ipv4.hpp"
#include "tcpip/wire/tcp.hpp"

namespace qn::engine {
namespace {

using namespace segment_fields;

// The kernel left the field at `start + offset` holding the pseudo-header's sum,
// so the sum from `start` to the end is the whole checksum.
bool finish_partial_checksum(std::span<std::uint8_t> packet, std::size_t start,
                             std::size_t offset) {
  if (start > packet.size() || offset + 2 > packet.size() - start) {
    return false;
  }
  tcpip::Checksum sum;
  sum.add(packet.subspan(start));
  store_be16(&packet[start + offset], sum.finish());
  return true;
}

// Cuts `packet` into segments of `gso_size` bytes of data, as the kernel's own
// TCP segmentation does: each with its IP total length, the next IP identifier
// and its sequence number; FIN and PSH only on the last, CWR only on the first
// (RFC 3168 6.1.2: one CWR per reduction); every checksum whole.
bool split_tcpv4(ByteSpan packet, std::size_t gso_size, PacketBatch& out) {
  const auto ip = tcpip::Ipv4View::checked(packet);
  if (!ip || ip->protocol() != tcpip::kProtoTcp || ip->is_fragment() || gso_size == 0) {
    return false;
  }
  const auto tcp = tcpip::TcpView::checked(ip->payload());
  if (!tcp) {
    return false;
  }
  const std::size_t ip_len = ip->header_len();
  const ByteSpan headers = packet.first(ip_len + tcp->header_len());
  const ByteSpan data = tcp->payload();
  const std::uint16_t ident = load_be16(&packet[kIpIdentAt]);
  const std::uint32_t seq = load_be32(&packet[ip_len + kTcpSeqAt]);
  const std::uint8_t flags = packet[ip_len + kTcpFlagsAt];
  const std::size_t count = std::max<std::size_t>(1, (data.size() + gso_size - 1) / gso_size);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = i * gso_size;
    const std::span<std::uint8_t> segment =
        out.add(headers, data.subspan(at, std::min(gso_size, data.size() - at)));
    std::uint8_t* const s = segment.data();
    std::uint8_t* const t = s + ip_len;
    store_be16(s + kIpTotalLengthAt, static_cast<std::uint16_t>(segment.size()));
    store_be16(s + kIpIdentAt, static_cast<std::uint16_t>(ident + i));
    store_be16(s + kIpChecksumAt, 0);
    store_be16(s + kIpChecksumAt, tcpip::internet_checksum(ByteSpan(s, ip_len)));
    store_be32(t + kTcpSeqAt, static_cast<std::uint32_t>(seq + at));
    std::uint8_t f = flags;
    if (i + 1 < count) {
      f &= static_cast<std::uint8_t>(~(kFin | kPsh));
    }
    if (i > 0) {
      f &= static_cast<std::uint8_t>(~kCwr);
    }
    t[kTcpFlagsAt] = f;
    store_be16(t + kTcpChecksumAt, 0);
    tcpip::Checksum sum;
    sum.add_pseudo_header(ip->src(), ip->dst(), tcpip::kProtoTcp, segment.size() - ip_len);
    sum.add(segment.subspan(ip_len));
    store_be16(t + kTcpChecksumAt, sum.finish());
  }
  return true;
}

}  // namespace

bool split_tun_read(std::span<std::uint8_t> read, PacketBatch& out) {
  if (read.size() < kVnetHeaderLength) {
    return false;
  }
  const VnetHeader header = read_vnet_header(read);
  const std::span<std::uint8_t> packet = read.subspan(kVnetHeaderLength);
  switch (header.gso_type & ~vnet::kGsoEcn) {
    case vnet::kGsoNone:
      if ((header.flags & vnet::kNeedsCsum) &&
          !finish_partial_checksum(packet, header.csum_start, header.csum_offset)) {
        return false;
      }
      out.add(packet);
      return true;
    case vnet::kGsoTcpv4:
      return split_tcpv4(packet, header.gso_size, out);
    default:
      // TCPv6 and UDP segmentation were never offered.
      return false;
  }
}

}  // namespace qn::engine
