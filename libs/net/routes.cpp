/*
 * Plans, installs, checks and deletes the tunnel's routes, and answers questions about the routing
 * table. Two /1 routes per family outrank the /0 default without touching it, and a /32 per node
 * outranks those, which keeps traffic to the node on the physical path. plan_routes only computes
 * the list; install_routes then writes each journal entry before the matching add, so an
 * interrupted run leaves a record for delete_route to replay. Deletion by interface counts a route
 * that has already gone as success, because routes vanish with their interface.
 */
#include "net/routes.hpp"

#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>

#include "base/ip_text.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "net/journal.hpp"

namespace qn::net {
namespace {

constexpr std::string_view kRoutesTarget = "qn_net::routes";

using asio::ip::address;
using asio::ip::address_v4;
using asio::ip::address_v6;

std::vector<ListedRoute> listing_or_empty() {
  // A failed listing reads as an empty table: nothing then counts as present or stale, and each
  // add is left to the kernel, which refuses a duplicate.
  auto routes = list_routes();
  return routes ? std::move(*routes) : std::vector<ListedRoute>{};
}

// A stale host route: the same destination, but not through the planned interface,
// or (when the plan names one) not through its gateway.
bool is_stale(const ListedRoute& route, const RouteSpec& spec) {
  if (route.dest != spec.dest || route.prefix != spec.prefix) {
    return false;
  }
  if (route.if_index != spec.if_index) {
    return true;
  }
  return spec.gateway && route.gateway != spec.gateway;
}

void replace_stale_routes(std::span<const ListedRoute> listing, const RouteSpec& spec) {
  for (const auto& route : listing) {
    if (!is_stale(route, spec)) {
      continue;
    }
    QN_INFO(kRoutesTarget, "replacing stale route {}/{} (if#{} gw {}) with if#{} gw {}", spec.dest,
            spec.prefix, debug_option(route.if_index), debug_option(route.gateway), spec.if_index,
            debug_option(spec.gateway));
    if (auto deleted = delete_kernel_route(route); !deleted) {
      QN_WARN(kRoutesTarget, "stale route {}/{} not removed: {}", spec.dest, spec.prefix,
              deleted.error());
    }
  }
}

Undo journal_entry(const RouteSpec& spec) {
  return undo::Route{
      format_ip(spec.dest),
      spec.prefix,
      spec.gateway ? std::optional(format_ip(*spec.gateway)) : std::nullopt,
      spec.if_index,
      spec.scoped,
  };
}

bool is_zero(const address& a) { return a.is_v4() ? a.to_v4().to_uint() == 0 : a.is_unspecified(); }

}  // namespace

std::string RouteSpec::fmt_add() const { return fmt::format("add route {}/{}", dest, prefix); }

std::string debug_form(const Egress& egress) {
  return fmt::format("Egress {{ if_index: {}, gateway: {} }}", egress.if_index,
                     debug_option(egress.gateway));
}

std::optional<Egress> default_egress(std::optional<std::uint32_t> exclude) {
  auto routes = list_routes();
  if (!routes) {
    return std::nullopt;
  }
  std::vector<ListedRoute> defaults;
  for (const auto& route : *routes) {
    if (route.dest.is_v4() && route.prefix == 0 && route.if_index &&
        (!exclude || *route.if_index != *exclude)) {
      defaults.push_back(route);
    }
  }
  // Stable, so equal metrics keep the kernel's order. No metric ties with metric 0 here, while
  // covering_route ranks it ahead of 0.
  std::stable_sort(defaults.begin(), defaults.end(), [](const auto& a, const auto& b) {
    return a.metric.value_or(0) < b.metric.value_or(0);
  });
  if (defaults.empty()) {
    return std::nullopt;
  }
  return Egress{*defaults.front().if_index, defaults.front().gateway};
}

// Works out the route from the main-table listing instead of asking the kernel for a lookup, so
// policy rules and other tables play no part.
std::optional<Egress> route_get(const address& a) {
  auto routes = list_routes();
  if (!routes) {
    return std::nullopt;
  }
  const ListedRoute* route = covering_route(*routes, a);
  if (route == nullptr || !route->if_index) {
    return std::nullopt;
  }
  std::optional<address> gateway = route->gateway;
  if (gateway && is_zero(*gateway)) {
    gateway.reset();
  }
  return Egress{*route->if_index, gateway};
}

std::optional<std::uint32_t> find_split_default_route() {
  auto routes = list_routes();
  if (!routes) {
    return std::nullopt;
  }
  const address halves[] = {address_v4(), address_v4(0x80000000u)};
  for (const auto& route : *routes) {
    if (route.prefix == 1 &&
        std::find(std::begin(halves), std::end(halves), route.dest) != std::end(halves)) {
      return route.if_index;
    }
  }
  return std::nullopt;
}

// The order matters because install_routes adds in sequence: the node host routes come before the
// /1 halves, so a node's path out is in place when the halves take over. Two nodes with a physical
// egress, IPv6 on and no scoped default give 2 + 2 + 2 = 6 specs.
std::vector<RouteSpec> plan_routes(std::uint32_t tun_index, std::span<const NodeRoute> nodes,
                                   bool ipv6, const std::optional<Egress>& scoped_default) {
  std::vector<RouteSpec> plan;
  if (scoped_default && scoped_default->if_index != tun_index) {
    plan.push_back(
        {scoped_default->if_index, 0, scoped_default->gateway, address_v4(), false, true});
  }
  for (const auto& node : nodes) {
    // A node with no known route, or one that already goes through the TUN, gets no host route:
    // pointing it at the TUN would loop the tunnel's traffic into itself.
    if (node.egress && node.egress->if_index != tun_index) {
      plan.push_back({node.egress->if_index, 32, node.egress->gateway, node.address, false, false});
    }
  }
  // The IPv4 halves are required, so failing to add either aborts the install; the IPv6 halves
  // below are not, and a failure there is only logged.
  plan.push_back({tun_index, 1, std::nullopt, address_v4(), true, false});
  plan.push_back({tun_index, 1, std::nullopt, address_v4(0x80000000u), true, false});
  if (ipv6) {
    address_v6::bytes_type upper{};
    upper[0] = 0x80;
    plan.push_back({tun_index, 1, std::nullopt, address_v6(), false, false});
    plan.push_back({tun_index, 1, std::nullopt, address_v6(upper), false, false});
  }
  return plan;
}

Result<std::vector<RouteSpec>> install_routes(Journal& journal, std::span<const RouteSpec> specs) {
  const std::vector<ListedRoute> listing = listing_or_empty();
  std::vector<RouteSpec> added;
  for (const auto& spec : specs) {
    // A route found here is neither journaled nor returned, so a rollback will not delete what
    // this call did not add.
    if (route_present(listing, spec)) {
      QN_INFO(kRoutesTarget, "route {}/{} already present, not touching it", spec.dest,
              spec.prefix);
      continue;
    }
    if (spec.prefix == 32 && spec.dest.is_v4() && !spec.scoped) {
      replace_stale_routes(listing, spec);
    }
    // Journal first, then add: a crash between the two leaves an entry whose route is absent,
    // which delete_route accepts, whereas the reverse order could leave a route with no record to
    // remove it by.
    QN_TRY(journal.record(journal_entry(spec)));
    if (auto add = add_route(spec.dest, spec.prefix, spec.gateway, spec.if_index); !add) {
      // The add did not happen, so its entry is dropped; entries of earlier specs stay for the
      // caller to roll back.
      QN_TRY(journal.forget_last());
      if (spec.required) {
        return std::move(add).error().context(spec.fmt_add());
      }
      QN_WARN(kRoutesTarget, "route {}/{} not added: {} (continuing)", spec.dest, spec.prefix,
              add.error());
      continue;
    }
    QN_DEBUG(kRoutesTarget, "route add {}/{} if#{} gw {}", spec.dest, spec.prefix, spec.if_index,
             debug_option(spec.gateway));
    added.push_back(spec);
  }
  return added;
}

bool route_present(std::span<const ListedRoute> listing, const RouteSpec& spec) {
  if (spec.scoped) {
    return false;
  }
  // A spec without a gateway matches any gateway on the same interface.
  return std::any_of(listing.begin(), listing.end(), [&](const ListedRoute& route) {
    return route.dest == spec.dest && route.prefix == spec.prefix &&
           route.if_index == spec.if_index && (!spec.gateway || route.gateway == spec.gateway);
  });
}

std::vector<RouteSpec> missing_routes(std::span<const RouteSpec> specs) {
  if (specs.empty()) {
    return {};
  }
  auto routes = list_routes();
  if (!routes) {
    return {};
  }
  std::vector<RouteSpec> missing;
  for (const auto& spec : specs) {
    if (!route_present(*routes, spec)) {
      missing.push_back(spec);
    }
  }
  return missing;
}

Result<void> remove_route(const RouteSpec& spec) {
  return delete_route(format_ip(spec.dest), spec.prefix,
                      spec.gateway ? std::optional(format_ip(*spec.gateway)) : std::nullopt,
                      spec.if_index, spec.scoped);
}

Result<void> delete_route(const std::string& dest, std::uint8_t prefix,
                          const std::optional<std::string>& gateway,
                          std::optional<std::uint32_t> if_index, bool scoped) {
  const auto dest_ip = parse_ip(dest);
  if (!dest_ip) {
    return io_other("journal route destination");
  }
  if (prefix > (dest_ip->is_v4() ? 32 : 128)) {
    return io_other("bad prefix");
  }
  std::optional<address> gateway_ip;
  if (gateway) {
    gateway_ip = parse_ip(*gateway);
    if (!gateway_ip) {
      return io_other("journal route gateway");
    }
  }
  // None when the table cannot be read.
  const auto listed = [&]() -> std::optional<bool> {
    auto routes = list_routes();
    if (!routes) {
      return std::nullopt;
    }
    return std::any_of(routes->begin(), routes->end(), [&](const auto& r) {
      return r.dest == *dest_ip && r.prefix == prefix && r.if_index == if_index;
    });
  };
  if (if_index) {
    // A route no longer listed needs no delete. When the table cannot be read the answer is none,
    // and the delete is tried anyway.
    if (const auto now = listed(); now && (scoped || !*now)) {
      return {};
    }
  }
  auto deleted = delete_kernel_route({*dest_ip, prefix, gateway_ip, if_index, std::nullopt});
  // The interface may go between the listing and the delete (a TUN whose last
  // descriptor closes meanwhile), taking the route with it.
  if (!deleted && if_index && listed() == false) {
    return {};
  }
  // If the listing after a failed delete cannot be read, none is not equal to false, so the
  // delete's own error is returned.
  return std::move(deleted).context("delete route {}/{}", dest, prefix);
}

bool path_probe(std::uint32_t if_index, std::span<const address_v4> nodes) {
  // The nodes may have host routes of their own that still answer after the default route is gone,
  // so an address outside them is probed first.
  if (!udp_connect_probe(if_index, {address_v4({192, 0, 2, 1}), 9})) {
    return false;
  }
  return std::all_of(nodes.begin(), nodes.end(), [&](const address_v4& node) {
    return udp_connect_probe(if_index, {node, 443});
  });
}

bool udp_connect_probe(std::uint32_t if_index, const asio::ip::udp::endpoint& to) {
  if (!to.address().is_v4()) {
    return false;
  }
  const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    return false;
  }
  // SO_BINDTODEVICE takes a name, not an index; an index that has vanished fails the lookup and
  // with it the probe.
  char name[IF_NAMESIZE] = {};
  if (if_indextoname(if_index, name) == nullptr) {
    return false;
  }
  if (setsockopt(fd.get(), SOL_SOCKET, SO_BINDTODEVICE, name,
                 static_cast<socklen_t>(std::strlen(name))) != 0) {
    return false;
  }
  // Connecting a UDP socket makes the kernel look up a route and fix the peer; it fails when the
  // bound device offers none.
  return ::connect(fd.get(), to.data(), static_cast<socklen_t>(to.size())) == 0;
}

}  // namespace qn::net
