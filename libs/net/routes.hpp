#pragma once

// Everything the tunnel does to the routing table: the split routes through the
// TUN interface, a host route per node address through the physical path, each
// journaled before it is added; and the questions asked about the table (the
// physical egress, the route that covers an address, another tunnel's split
// routes, missing routes, whether the physical path still works).

#include <asio/ip/address.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/udp.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "net/route_table.hpp"

namespace qn::net {

class Journal;

struct RouteSpec {
  std::uint32_t if_index = 0;
  std::uint8_t prefix = 0;
  std::optional<asio::ip::address> gateway;  // none through the TUN interface
  asio::ip::address dest;
  // Failing to add a required route aborts install_routes; others are logged.
  bool required = false;
  // Bound to its interface and meant to stay: never taken as present, never
  // replaced as stale, and its journal entry deletes nothing when it has an index.
  bool scoped = false;

  // "add route {}/{}".
  std::string fmt_add() const;
  friend bool operator==(const RouteSpec&, const RouteSpec&) = default;
};

struct Egress {
  std::uint32_t if_index = 0;
  std::optional<asio::ip::address> gateway;  // none for an on-link route
  friend bool operator==(const Egress&, const Egress&) = default;
};

// Egress { if_index: 3, gateway: Some(198.51.100.1) }
std::string debug_form(const Egress& egress);

struct NodeRoute {
  asio::ip::address_v4 address;
  std::optional<Egress> egress;  // what route_get found for it
};

// The IPv4 default route with the lowest metric (none counts as 0) that has an
// interface, other than `exclude`.
std::optional<Egress> default_egress(std::optional<std::uint32_t> exclude);
// The listed route covering `address`, as an egress; a zero gateway counts as none.
std::optional<Egress> route_get(const asio::ip::address& address);
// The interface of the first listed 0.0.0.0/1 or 128.0.0.0/1 route.
std::optional<std::uint32_t> find_split_default_route();

std::vector<RouteSpec> plan_routes(std::uint32_t tun_index, std::span<const NodeRoute> nodes,
                                   bool ipv6, const std::optional<Egress>& scoped_default);
// Adds the specs in order, each journaled first; returns those this call added.
Result<std::vector<RouteSpec>> install_routes(Journal& journal, std::span<const RouteSpec> specs);
bool route_present(std::span<const ListedRoute> listing, const RouteSpec& spec);
// The specs the kernel does not have; none when the table cannot be read.
std::vector<RouteSpec> missing_routes(std::span<const RouteSpec> specs);
Result<void> remove_route(const RouteSpec& spec);
// Also the replay of a journaled route entry.
Result<void> delete_route(const std::string& dest, std::uint8_t prefix,
                          const std::optional<std::string>& gateway,
                          std::optional<std::uint32_t> if_index, bool scoped);

// True when the kernel would route 192.0.2.1:9 and every node at port 443 out of
// `if_index`. Sends nothing.
bool path_probe(std::uint32_t if_index, std::span<const asio::ip::address_v4> nodes);
bool udp_connect_probe(std::uint32_t if_index, const asio::ip::udp::endpoint& to);

}  // namespace qn::net
