#include "base/ip_text.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace qn {
namespace {

// inet_pton needs a terminated text; no address text is longer than this.
constexpr std::size_t kMaxIpText = 45;

bool pton(int family, std::string_view text, void* out) {
  // A NUL inside would end the text early for inet_pton.
  if (text.size() > kMaxIpText || text.find('\0') != std::string_view::npos) {
    return false;
  }
  std::array<char, kMaxIpText + 1> buf{};
  std::memcpy(buf.data(), text.data(), text.size());
  return ::inet_pton(family, buf.data(), out) == 1;
}

// By hand: the router formats an address for every decision.
void append_ipv4(std::string& out, const asio::ip::address_v4& address) {
  const auto bytes = address.to_bytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      out += '.';
    }
    const unsigned v = bytes[i];
    if (v >= 100) {
      out += static_cast<char>('0' + v / 100);
    }
    if (v >= 10) {
      out += static_cast<char>('0' + v / 10 % 10);
    }
    out += static_cast<char>('0' + v % 10);
  }
}

}  // namespace

std::optional<asio::ip::address_v4> parse_ipv4(std::string_view text) {
  asio::ip::address_v4::bytes_type bytes;
  if (!pton(AF_INET, text, bytes.data())) {
    return std::nullopt;
  }
  return asio::ip::address_v4(bytes);
}

std::optional<asio::ip::address_v6> parse_ipv6(std::string_view text) {
  asio::ip::address_v6::bytes_type bytes;
  if (!pton(AF_INET6, text, bytes.data())) {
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

std::string format_ipv6_rfc5952(const asio::ip::address_v6& address) {
  const auto b = address.to_bytes();
  std::string out;
  // RFC 5952 section 5: only the IPv4-mapped kind is told apart by its prefix.
  if (address.is_v4_mapped()) {
    out = "::ffff:";
    append_ipv4(out, asio::ip::make_address_v4(asio::ip::v4_mapped, address));
    return out;
  }
  std::array<std::uint16_t, 8> fields{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i] = static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  }
  // Section 4.2: the longest run of zero fields, the first on a tie, and never
  // a single field.
  std::size_t best_start = fields.size(), best_len = 1;
  for (std::size_t i = 0; i < fields.size();) {
    if (fields[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < fields.size() && fields[j] == 0) {
      ++j;
    }
    if (j - i > best_len) {
      best_start = i, best_len = j - i;
    }
    i = j;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i == best_start) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') {
      out += ':';
    }
    fmt::format_to(std::back_inserter(out), "{:x}", fields[i]);
  }
  return out;
}

std::string format_ip(const asio::ip::address& address) {
  if (address.is_v6()) {
    return format_ipv6_rfc5952(address.to_v6());
  }
  std::string out;
  append_ipv4(out, address.to_v4());
  return out;
}

std::string debug_option(const std::optional<asio::ip::address>& address) {
  return address ? "Some(" + format_ip(*address) + ")" : "None";
}

}  // namespace qn
