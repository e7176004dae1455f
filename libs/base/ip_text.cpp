#include "base/ip_text.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <string>

namespace qn {

std::string format_ipv6(const asio::ip::address_v6& addr) {
  const auto b = addr.to_bytes();
  if (addr.is_v4_mapped()) {
    return fmt::format("::ffff:{}.{}.{}.{}", b[12], b[13], b[14], b[15]);
  }
  std::uint16_t groups[8];
  for (int i = 0; i < 8; ++i) {
    groups[i] = static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  }
  // RFC 5952 section 4.2: compress the longest run of two or more zero groups,
  // the first one when two runs are equally long.
  int best_at = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) {
      ++j;
    }
    if (j - i > best_len && j - i >= 2) {
      best_at = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_at) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') {
      out += ':';
    }
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

std::string format_ip(const asio::ip::address& addr) {
  if (addr.is_v4()) {
    const auto b = addr.to_v4().to_bytes();
    return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
  }
  return format_ipv6(addr.to_v6());
}

std::optional<asio::ip::address_v4> parse_ipv4(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string s(text);
  asio::ip::address_v4::bytes_type bytes;
  // inet_pton accepts exactly four decimal parts without leading zeros.
  if (inet_pton(AF_INET, s.c_str(), bytes.data()) != 1) {
    return std::nullopt;
  }
  return asio::ip::address_v4(bytes);
}

std::optional<asio::ip::address_v6> parse_ipv6(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string s(text);
  asio::ip::address_v6::bytes_type bytes;
  if (inet_pton(AF_INET6, s.c_str(), bytes.data()) != 1) {
    return std::nullopt;
  }
  return asio::ip::address_v6(bytes);
}

std::optional<asio::ip::address> parse_ip(std::string_view text) {
  if (auto v4 = parse_ipv4(text)) {
    return asio::ip::address(*v4);
  }
  if (auto v6 = parse_ipv6(text)) {
    return asio::ip::address(*v6);
  }
  return std::nullopt;
}

}  // namespace qn
