#pragma once

// UDP headers (RFC 768).

#include <cstdint>
#include <expected>

#include "base/bytes.hpp"
#include "tcpip/ip_addr.hpp"
#include "tcpip/wire/error.hpp"

namespace qn::tcpip {

inline constexpr std::size_t kUdpHeaderLen = 8;

class UdpView {
 public:
  static std::expected<UdpView, WireError> checked(ByteSpan datagram) {
    if (datagram.size() < kUdpHeaderLen) {
      return std::unexpected(WireError::Truncated);
    }
    return UdpView(datagram);
  }
  std::uint16_t src_port() const { return load_be16(d_.data()); }
  std::uint16_t dst_port() const { return load_be16(d_.data() + 2); }
  // Everything after the header up to the end of the IP payload; the length
  // field is not consulted (no check on input).
  ByteSpan payload() const { return d_.subspan(kUdpHeaderLen); }

 private:
  explicit UdpView(ByteSpan d) : d_(d) {}
  ByteSpan d_;
};

struct UdpRepr {
  std::uint16_t src_port = 0;
  std::uint16_t dst_port = 0;
  ByteSpan payload;

  std::size_t buffer_len() const { return kUdpHeaderLen + payload.size(); }
  // Header, payload and checksum over the IPv4 pseudo-header; a computed 0 is
  // sent as 0xFFFF (RFC 768).
  void emit(std::uint8_t* out, const IpAddr& src, const IpAddr& dst) const;
};

}  // namespace qn::tcpip
