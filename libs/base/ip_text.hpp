#pragma once

// IP address texts. IPv6 is written in its RFC 5952 form by hand: glibc's
// inet_ntop prints IPv4-compatible addresses as "::1.2.3.4", which that form does not.

#include <asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace qn {

// Shortest RFC 5952 text, lower-case, no brackets; IPv4-mapped as ::ffff:a.b.c.d.
std::string format_ipv6(const asio::ip::address_v6& addr);
// Dotted decimal, or the IPv6 form above.
std::string format_ip(const asio::ip::address& addr);

// The whole text as an address: strict dotted decimal, or the standard IPv6
// text without brackets or scope.
std::optional<asio::ip::address_v4> parse_ipv4(std::string_view text);
std::optional<asio::ip::address_v6> parse_ipv6(std::string_view text);
std::optional<asio::ip::address> parse_ip(std::string_view text);

}  // namespace qn
