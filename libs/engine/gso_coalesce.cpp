#include "engine/gso_coalesce.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/segment_fields.hpp"
#include "engine/vnet_header.hpp"
#include "tcpip/wire/checksum.hpp"
#include "tcpip/wire/ipv4.hpp"
#include "tcpip/wire/tcp.hpp"

namespace qn::engine {
namespace {

using namespace segment_fields;

// A data segment of TCP over IPv4 that may take part in a run.
struct Segment {
  ByteSpan packet;
  std::size_t ip_len;
  std::size_t headers;  // IP and TCP together
  tcpip::SeqNum seq;
  std::uint8_t flags;
  std::size_t payload() const { return packet.size() - headers; }
};

std::optional<Segment> data_segment(ByteSpan packet) {
  const auto ip = tcpip::Ipv4View::checked(packet);
  // Bytes past the total length would be written into the payload.
  if (!ip || ip->protocol() != tcpip::kProtoTcp || ip->is_fragment() ||
      load_be16(&packet[kIpTotalLengthAt]) != packet.size()) {
    return std::nullopt;
  }
  const auto tcp = tcpip::TcpView::checked(ip->payload());
  if (!tcp || tcp->payload().empty()) {
    return std::nullopt;
  }
  const std::size_t ip_len = ip->header_len();
  // The whole byte: ECE and CWR would need ECN segmentation, which the kernel
  // does not take from a TUN without TUN_F_TSO_ECN.
  const std::uint8_t flags = packet[ip_len + kTcpFlagsAt];
  if (flags != kAck && flags != (kAck | kPsh)) {
    return std::nullopt;
  }
  return Segment{packet, ip_len, ip_len + tcp->header_len(), tcp->seq(), flags};
}

bool same_bytes(const Segment& a, const Segment& b, std::size_t from, std::size_t to) {
  return std::memcmp(a.packet.data() + from, b.packet.data() + from, to - from) == 0;
}

// Every header byte but the total length, identifier and checksum of IP and the
// sequence number, flags and checksum of TCP.
bool same_headers(const Segment& a, const Segment& b) {
  if (a.ip_len != b.ip_len || a.headers != b.headers) {
    return false;
  }
  const std::size_t t = a.ip_len;
  return same_bytes(a, b, 0, kIpTotalLengthAt) && same_bytes(a, b, kIpIdentAt + 2, kIpChecksumAt) &&
         same_bytes(a, b, kIpChecksumAt + 2, t) && same_bytes(a, b, t, t + kTcpSeqAt) &&
         same_bytes(a, b, t + kTcpSeqAt + 4, t + kTcpFlagsAt) &&
         same_bytes(a, b, t + kTcpFlagsAt + 1, t + kTcpChecksumAt) &&
         same_bytes(a, b, t + kTcpChecksumAt + 2, a.headers);
}

TunWrite single(std::size_t first, TunFraming framing) {
  TunWrite w;
  w.first = first;
  // A zero header asks for nothing: the packet's checksums are whole.
  w.head_len = framing == TunFraming::Bare ? 0 : kVnetHeaderLength;
  return w;
}

// The run's headers: the first segment's, with the whole length, the last
// segment's flags and, as the device would expect it, the TCP checksum field
// holding only the pseudo-header's sum.
void write_run_head(TunWrite& w, const Segment& first, std::size_t length, std::uint8_t flags) {
  VnetHeader header{};
  header.flags = vnet::kNeedsCsum;
  header.gso_type = vnet::kGsoTcpv4;
  header.hdr_len = static_cast<std::uint16_t>(first.headers);
  header.gso_size = static_cast<std::uint16_t>(first.payload());
  header.csum_start = static_cast<std::uint16_t>(first.ip_len);
  header.csum_offset = kTcpChecksumAt;
  write_vnet_header(header, w.head.data());
  std::uint8_t* const ip = w.head.data() + kVnetHeaderLength;
  std::memcpy(ip, first.packet.data(), first.headers);
  store_be16(ip + kIpTotalLengthAt, static_cast<std::uint16_t>(length));
  store_be16(ip + kIpChecksumAt, 0);
  store_be16(ip + kIpChecksumAt, tcpip::internet_checksum(ByteSpan(ip, first.ip_len)));
  std::uint8_t* const tcp = ip + first.ip_len;
  tcp[kTcpFlagsAt] = flags;
  tcpip::Checksum pseudo;
  pseudo.add_pseudo_header(tcpip::IpAddr::from_bytes(tcpip::IpType::V4, ip + 12),
                           tcpip::IpAddr::from_bytes(tcpip::IpType::V4, ip + 16), tcpip::kProtoTcp,
                           length - first.ip_len);
  store_be16(tcp + kTcpChecksumAt, static_cast<std::uint16_t>(~pseudo.finish()));
  w.head_len = kVnetHeaderLength + first.headers;
  w.skip = first.headers;
}

}  // namespace

TunWrite next_tun_write(const PacketBatch& batch, std::size_t first, TunFraming framing) {
  TunWrite w = single(first, framing);
  if (framing != TunFraming::Offload) {
    return w;
  }
  const auto head = data_segment(batch[first]);
  // PSH marks the end of a run, so a first segment with it stays alone.
  if (!head || head->flags != kAck) {
    return w;
  }
  const std::size_t gso_size = head->payload();
  std::size_t length = head->packet.size();
  tcpip::SeqNum next_seq = head->seq + static_cast<std::uint32_t>(gso_size);
  std::uint8_t flags = head->flags;
  std::size_t count = 1;
  for (std::size_t i = first + 1; i < batch.size(); ++i) {
    const auto segment = data_segment(batch[i]);
    if (!segment || segment->seq != next_seq || segment->payload() > gso_size ||
        length + segment->payload() > kMaxGsoPacket || !same_headers(*head, *segment)) {
      break;
    }
    ++count;
    length += segment->payload();
    next_seq += static_cast<std::uint32_t>(segment->payload());
    flags = segment->flags;
    if (flags != kAck || segment->payload() < gso_size) {
      break;
    }
  }
  if (count > 1) {
    w.count = count;
    write_run_head(w, *head, length, flags);
  }
  return w;
}

}  // namespace qn::engine
