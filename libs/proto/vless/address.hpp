#pragma once

// A destination host and its VLESS address encoding (shared with mux frames).

#include <asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace qn::proto {

// VLESS address type bytes.
inline constexpr std::uint8_t kAddrIpv4 = 0x01;
inline constexpr std::uint8_t kAddrDomain = 0x02;
inline constexpr std::uint8_t kAddrIpv6 = 0x03;
// The one-byte length of the encoding limits a domain name to this.
inline constexpr std::size_t kMaxDomainLength = 255;

class TargetAddr {
 public:
  // Domain (index 0) holds a host name as given; Ip (index 1) an IPv4 or IPv6 address.
  using Value = std::variant<std::string, asio::ip::address>;

  static TargetAddr domain(std::string name) { return TargetAddr(Value(std::move(name))); }
  static TargetAddr ip(asio::ip::address addr) { return TargetAddr(Value(addr)); }
  // An IPv4 or IPv6 literal (the whole text, no brackets) becomes Ip; anything
  // else a Domain holding the text unchanged.
  static TargetAddr parse(std::string_view host);

  bool is_domain() const { return value_.index() == 0; }
  const std::string& domain_name() const { return std::get<0>(value_); }
  const asio::ip::address& ip_address() const { return std::get<1>(value_); }
  const Value& value() const { return value_; }

  // Dotted decimal, RFC 5952 IPv6 without brackets, or the domain name.
  std::string to_host_string() const;
  // Appends the VLESS address encoding; a domain over 255 bytes is refused
  // rather than letting its length byte wrap.
  Result<void> write_vless(Bytes& out) const;

  bool operator==(const TargetAddr&) const = default;

 private:
  explicit TargetAddr(Value v) : value_(std::move(v)) {}
  Value value_;
};

// A proxied destination: "[{}]:{}" for IPv6, "{}:{}" otherwise.
struct Target {
  TargetAddr addr;
  std::uint16_t port = 0;

  std::string to_string() const;
  bool operator==(const Target&) const = default;
};

}  // namespace qn::proto

template <>
struct fmt::formatter<qn::proto::Target> : fmt::formatter<std::string_view> {
  auto format(const qn::proto::Target& t, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(t.to_string(), ctx);
  }
};
