/*
 * Checks the lengths of received IPv4 packets before their fields are read, and writes option-free
 * headers for outgoing ones, leaving the payload to the caller.
 */
#include "tcpip/wire/ipv4.hpp"

#include <cstring>

#include "tcpip/wire/checksum.hpp"

namespace qn::tcpip {

std::expected<Ipv4View, WireError> Ipv4View::checked(ByteSpan packet) {
  if (packet.empty()) {
    return std::unexpected(WireError::Truncated);
  }
  if (packet[0] >> 4 != 4) {
    return std::unexpected(WireError::BadVersion);
  }
  if (packet.size() < kIpv4HeaderLen) {
    return std::unexpected(WireError::Truncated);
  }
  // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x4F the maximum of 60.
  const std::size_t header_len = (packet[0] & 0x0F) * 4u;
  const std::size_t total = load_be16(packet.data() + 2);
  if (total > packet.size()) {
    return std::unexpected(WireError::BadTotalLen);
  }
  // A short total length trims the packet; the header must fit what is left.
  if (header_len < kIpv4HeaderLen || header_len > total) {
    return std::unexpected(WireError::BadHeaderLen);
  }
  return Ipv4View(packet.data(), total);
}

void Ipv4Repr::emit(std::uint8_t* out) const {
  out[0] = 0x45;
  out[1] = 0;
  store_be16(out + 2, static_cast<std::uint16_t>(kIpv4HeaderLen + payload_len));
  store_be16(out + 4, ident);
  store_be16(out + 6, 0);
  out[8] = ttl;
  out[9] = protocol;
  store_be16(out + 10, 0);
  std::memcpy(out + 12, src.bytes.data(), 4);
  std::memcpy(out + 16, dst.bytes.data(), 4);
  // The sum runs over the header with its checksum field at zero, so it has to come after the
  // other fields are written.
  store_be16(out + 10, internet_checksum({out, kIpv4HeaderLen}));
}

}  // namespace qn::tcpip
