#pragma once

// Addresses as the core keeps them: every address carries its family. An IPv4
// address uses the first four bytes; the rest stay zero.

#include <fmt/core.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace qn::tcpip {

enum class IpType : std::uint8_t { V4 = 0, V6 = 6, Any = 46 };

struct IpAddr {
  IpType type = IpType::V4;
  std::array<std::uint8_t, 16> bytes{};

  static IpAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddr ip;
    ip.bytes[0] = a, ip.bytes[1] = b, ip.bytes[2] = c, ip.bytes[3] = d;
    return ip;
  }
  // From 4 or 16 bytes in network order, by `type`.
  static IpAddr from_bytes(IpType type, const std::uint8_t* p) {
    IpAddr ip;
    ip.type = type;
    std::memcpy(ip.bytes.data(), p, type == IpType::V6 ? 16 : 4);
    return ip;
  }
  static IpAddr any(IpType type) {
    IpAddr ip;
    ip.type = type;
    return ip;
  }

  std::span<const std::uint8_t> octets() const {
    return {bytes.data(), type == IpType::V6 ? 16u : 4u};
  }
  bool is_unspecified() const {
    for (auto b : bytes) {
      if (b != 0) {
        return false;
      }
    }
    return true;
  }
  // 255.255.255.255 or 0.0.0.0: the interface has no broadcast flag, so no
  // subnet broadcast exists.
  bool is_v4_broadcast() const {
    return is_unspecified() ||
           (bytes[0] == 255 && bytes[1] == 255 && bytes[2] == 255 && bytes[3] == 255);
  }
  bool is_v4_multicast() const { return (bytes[0] & 0xF0) == 0xE0; }

  friend bool operator==(const IpAddr&, const IpAddr&) = default;
};

}  // namespace qn::tcpip

template <>
struct fmt::formatter<qn::tcpip::IpAddr> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  template <class Ctx>
  auto format(const qn::tcpip::IpAddr& ip, Ctx& ctx) const {
    if (ip.type != qn::tcpip::IpType::V6) {
      return fmt::format_to(ctx.out(), "{}.{}.{}.{}", ip.bytes[0], ip.bytes[1], ip.bytes[2],
                            ip.bytes[3]);
    }
    auto out = ctx.out();
    for (int i = 0; i < 16; i += 2) {
      if (i) {
        *out++ = ':';
      }
      out = fmt::format_to(out, "{:x}", ip.bytes[i] << 8 | ip.bytes[i + 1]);
    }
    return out;
  }
};
