/*
 * Builds raw IPv4 and IPv6 packets as byte vectors and recomputes the checksums of finished ones.
 * The builders share one TCP and one IPv4 header routine. The residue functions put a
 * pseudo-header before the segment and fold the sum, so a packet that carries the right checksum
 * gives 0. They take lengths from the packet's own fields, so they need a complete packet.
 */
#include "packets.hpp"

#include "tcpip/wire/checksum.hpp"

namespace qn::engine::test {
namespace {

// Byte by byte, apart from the code under test.
std::uint16_t ones_complement_residue(ByteSpan bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Big-endian words: bytes 12 34 56 add 0x1234 and then 0x5600, the odd last byte counting as a
    // high half.
    sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  }
  if (bytes.size() % 2) {
    sum += static_cast<std::uint32_t>(bytes.back() << 8);
  }
  // A fold can carry again: 0x1FFFF becomes 0x10000, and only the second pass gives 1.
  while (sum >> 16) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<std::uint16_t>(~sum);
}

Bytes tcp_header(const TcpSegment& s) {
  Bytes t(20);
  store_be16(&t[0], s.src_port);
  store_be16(&t[2], s.dst_port);
  store_be32(&t[4], s.seq);
  store_be32(&t[8], s.ack);
  // The data offset counts 32-bit words in the high nibble: 4 option bytes make 24 / 4 = 6, stored
  // as 0x60.
  t[12] = static_cast<std::uint8_t>((20 + s.options.size()) / 4 << 4);
  t[13] = s.flags;
  store_be16(&t[14], 65535);
  t.insert(t.end(), s.options.begin(), s.options.end());
  t.insert(t.end(), s.payload.begin(), s.payload.end());
  return t;
}

Bytes ipv4_header(Ipv4 src, Ipv4 dst, std::uint8_t protocol, std::size_t total) {
  Bytes h(20);
  h[0] = 0x45;
  store_be16(&h[2], static_cast<std::uint16_t>(total));
  h[8] = 64;
  h[9] = protocol;
  std::copy(src.begin(), src.end(), &h[12]);
  std::copy(dst.begin(), dst.end(), &h[16]);
  // Summed last, while bytes 10 and 11 are still zero; a field changed afterwards would make the
  // checksum wrong.
  store_be16(&h[10], tcpip::internet_checksum(h));
  return h;
}

}  // namespace

Bytes ipv4_tcp(Ipv4 src, Ipv4 dst, const TcpSegment& segment) {
  Bytes tcp = tcp_header(segment);
  tcpip::Checksum sum;
  sum.add_pseudo_header(tcpip::IpAddr::v4(src[0], src[1], src[2], src[3]),
                        tcpip::IpAddr::v4(dst[0], dst[1], dst[2], dst[3]), 6, tcp.size());
  // The segment's own checksum field is still zero here, as the sum requires.
  sum.add(tcp);
  store_be16(&tcp[16], sum.finish());
  Bytes p = ipv4_header(src, dst, 6, 20 + tcp.size());
  p.insert(p.end(), tcp.begin(), tcp.end());
  return p;
}

Bytes ipv4_unknown(Ipv4 src, Ipv4 dst, std::size_t size) {
  Bytes p = ipv4_header(src, dst, 253, size);
  // `size` counts the 20 header bytes, so 100 gives 80 bytes of filler.
  p.resize(size, 0xAB);
  return p;
}

Bytes ipv6_tcp(Ipv6 src, Ipv6 dst, const TcpSegment& segment) {
  const Bytes tcp = tcp_header(segment);
  Bytes p(40);
  p[0] = 0x60;
  // The IPv6 length leaves out the 40-byte header, unlike the IPv4 total.
  store_be16(&p[4], static_cast<std::uint16_t>(tcp.size()));
  p[6] = 6;
  p[7] = 64;
  std::copy(src.begin(), src.end(), &p[8]);
  std::copy(dst.begin(), dst.end(), &p[24]);
  p.insert(p.end(), tcp.begin(), tcp.end());
  return p;
}

std::uint16_t ipv6_tcp_checksum_residue(ByteSpan packet) {
  const std::size_t length = load_be16(&packet[4]);
  // Source, destination, 32-bit length, three zeros, next header; then the segment.
  Bytes pseudo(packet.begin() + 8, packet.begin() + 40);
  const std::uint8_t tail[8] = {
      0, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0, 0, 0, 6};
  pseudo.insert(pseudo.end(), tail, tail + 8);
  pseudo.insert(pseudo.end(), packet.begin() + 40, packet.begin() + 40 + length);
  return ones_complement_residue(pseudo);
}

std::uint16_t ipv4_transport_checksum_residue(ByteSpan packet) {
  // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
  const std::size_t header = (packet[0] & 0x0F) * 4u;
  const std::size_t length = load_be16(&packet[2]) - header;
  // Source, destination, a zero, the protocol, the length; then the segment.
  Bytes pseudo(packet.begin() + 12, packet.begin() + 20);
  const std::uint8_t tail[4] = {0, packet[9], static_cast<std::uint8_t>(length >> 8),
                                static_cast<std::uint8_t>(length)};
  pseudo.insert(pseudo.end(), tail, tail + 4);
  pseudo.insert(pseudo.end(), packet.begin() + header, packet.begin() + header + length);
  return ones_complement_residue(pseudo);
}

std::uint16_t ipv4_header_checksum_residue(ByteSpan packet) {
  return ones_complement_residue(packet.first((packet[0] & 0x0F) * 4u));
}

}  // namespace qn::engine::test
