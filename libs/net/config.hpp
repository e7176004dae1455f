#pragma once

// How the host is changed while a tunnel runs, and the session failures that
// callers tell apart by their text.

#include <fmt/format.h>

#include <asio/ip/address.hpp>
#include <asio/ip/address_v4.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qn::net {

// A default-constructed NetConfig holds the defaults; the helper changes only
// `mtu`, `dns_servers` and `resolver_copy`.
struct NetConfig {
  std::string tun_name = "qntun0";
  // Empty: DNS is not touched.
  std::vector<asio::ip::address> dns_servers{asio::ip::address_v4({1, 1, 1, 1})};
  // Holds netstate.lock and netstate.json.
  std::filesystem::path state_dir = "/run/quorvanet";
  // Installed as a /32.
  asio::ip::address_v4 tun_ipv4{{10, 8, 0, 2}};
  std::uint16_t mtu = 1400;
  // Also the fixed IPv6 address on the TUN and the IPv6 split routes.
  bool ipv6 = true;
  // 0 automatic, 1 resolvectl, 2 /etc/resolv.conf, anything else leaves DNS alone.
  std::uint8_t dns_mode = 0;
  // Where the resolver file's old text is also kept across a reboot
  // (resolver_copy_path); none: in the journal only.
  std::optional<std::filesystem::path> resolver_copy;
};

// Returned without a context above it: the client recognises OtherVpn by the
// first ten bytes of the error chain, "other-vpn:".
struct SessionError {
  struct ProbeFailed {};
  struct Busy {};
  struct OtherVpn {
    std::uint32_t index = 0;  // the interface that already routes a split half
  };
  std::variant<ProbeFailed, Busy, OtherVpn> value;

  std::string text() const;
  // ProbeFailed, Busy, OtherVpn(7).
  std::string debug() const;
};

}  // namespace qn::net

template <>
struct fmt::formatter<qn::net::SessionError> : fmt::formatter<std::string_view> {
  auto format(const qn::net::SessionError& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
