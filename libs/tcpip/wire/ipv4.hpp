#pragma once

// IPv4 headers (RFC 791). `Ipv4View::checked` checks the lengths once; the
// accessors then read fields without further checks.

#include <cstdint>
#include <expected>

#include "base/bytes.hpp"
#include "tcpip/ip_addr.hpp"
#include "tcpip/wire/error.hpp"

namespace qn::tcpip {

inline constexpr std::size_t kIpv4HeaderLen = 20;
inline constexpr std::uint8_t kProtoTcp = 6;
inline constexpr std::uint8_t kProtoUdp = 17;

class Ipv4View {
 public:
  // Version 4, a header of 20 to 60 bytes inside the packet, and a total length
  // that the packet covers. Bytes beyond the total length are cut off.
  static std::expected<Ipv4View, WireError> checked(ByteSpan packet);

  std::size_t header_len() const { return (p_[0] & 0x0F) * 4u; }
  std::uint8_t protocol() const { return p_[9]; }
  // More-fragments set or a non-zero offset.
  bool is_fragment() const { return (load_be16(p_ + 6) & 0x3FFF) != 0; }
  IpAddr src() const { return IpAddr::from_bytes(IpType::V4, p_ + 12); }
  IpAddr dst() const { return IpAddr::from_bytes(IpType::V4, p_ + 16); }
  ByteSpan payload() const { return {p_ + header_len(), len_ - header_len()}; }

 private:
  Ipv4View(const std::uint8_t* p, std::size_t len) : p_(p), len_(len) {}
  const std::uint8_t* p_;
  std::size_t len_;  // the total length
};

// The header the core writes: no options, nothing fragmented, every field but
// these fixed.
struct Ipv4Repr {
  IpAddr src;
  IpAddr dst;
  std::uint8_t protocol = 0;
  std::uint8_t ttl = 255;
  std::uint16_t ident = 0;
  std::size_t payload_len = 0;

  static constexpr std::size_t buffer_len() { return kIpv4HeaderLen; }
  // Writes the 20 header bytes with their checksum. payload_len + 20 must fit
  // the 16-bit total length.
  void emit(std::uint8_t* out) const;
};

}  // namespace qn::tcpip
