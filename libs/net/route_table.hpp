#pragma once

// The kernel's main routing table over rtnetlink: list, add, delete, and the
// listed route that covers one address. Each call opens its own socket.

#include <asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace qn::net {

struct ListedRoute {
  asio::ip::address dest;  // the zero address of its family for a default route
  std::uint8_t prefix = 0;
  std::optional<asio::ip::address> gateway;
  std::optional<std::uint32_t> if_index;  // none for a multipath route
  std::optional<std::uint32_t> metric;
};

// The unicast routes of table main, IPv4 and IPv6, in the kernel's order. The
// local table, other tables (another VPN's policy routing) and unreachable or
// blackhole routes are left out: none of them is a path out of the host.
Result<std::vector<ListedRoute>> list_routes();

// A static route in table main; it must not exist yet (EEXIST otherwise). On-link
// (scope link) without a gateway.
Result<void> add_route(const asio::ip::address& dest, std::uint8_t prefix,
                       const std::optional<asio::ip::address>& gateway, std::uint32_t if_index);

// Deletes the route of table main that matches every given field of `route`.
Result<void> delete_kernel_route(const ListedRoute& route);

// Of the routes of the address's family whose network contains it: the longest
// prefix, then the lowest metric (none first), then the first listed.
const ListedRoute* covering_route(std::span<const ListedRoute> routes,
                                  const asio::ip::address& address);

}  // namespace qn::net
