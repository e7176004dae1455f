#pragma once

// Text forms of IP addresses: strict parsing, and the canonical output of RFC 5952.

#include <fmt/format.h>

#include <asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qn {

// Dotted-quad IPv4 as inet_pton(3) reads it: four decimal octets, no leading zeros.
std::optional<asio::ip::address_v4> parse_ipv4(std::string_view text);
// The text forms of RFC 4291 section 2.2, embedded IPv4 included; no zone index.
std::optional<asio::ip::address_v6> parse_ipv6(std::string_view text);
// Either of the two, the whole text.
std::optional<asio::ip::address> parse_ip(std::string_view text);

// RFC 5952 section 4: lower case, no leading zeros, the first longest run of two or
// more zero fields as "::". IPv4-mapped addresses end in dotted decimal (section 5);
// no other kind does, unlike inet_ntop(3), which also writes "::1.2.3.4".
std::string format_ipv6_rfc5952(const asio::ip::address_v6& address);
// Dotted decimal for IPv4, RFC 5952 for IPv6.
std::string format_ip(const asio::ip::address& address);
// None, or Some(10.0.0.1).
std::string debug_option(const std::optional<asio::ip::address>& address);

}  // namespace qn

// Addresses print in the text form above.
template <>
struct fmt::formatter<asio::ip::address> : fmt::formatter<std::string_view> {
  auto format(const asio::ip::address& a, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(qn::format_ip(a), ctx);
  }
};
