/*
 * Turns rtnetlink messages into route records and back, and picks the best record for an address.
 * Listing dumps both address families and passes each message through a parser that keeps just the
 * unicast routes of the main table. Adding and deleting build one message each, with the route
 * header first and the attributes after it. Choosing a route works on a list the caller passes in,
 * so several addresses can be checked against one snapshot.
 */
#include "net/route_table.hpp"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "net/netlink.hpp"

namespace qn::net {
namespace {

using asio::ip::address;

struct Attributes {
  // Indexed by RTA_ number; null means the message lacked that attribute. The pointers lead into
  // the message, so they last no longer than the buffer it sits in.
  std::array<const nlattr*, RTA_MAX + 1> by_type{};
};

int keep_attribute(const nlattr* attr, void* data) {
  const unsigned type = mnl_attr_get_type(attr);
  // Attribute numbers above RTA_MAX, which a newer kernel may send, would index past the array.
  if (type <= RTA_MAX) {
    static_cast<Attributes*>(data)->by_type[type] = attr;
  }
  return MNL_CB_OK;
}

std::optional<address> address_of(const nlattr* attr, unsigned char family) {
  if (attr == nullptr) {
    return std::nullopt;
  }
  const void* p = mnl_attr_get_payload(attr);
  const auto len = mnl_attr_get_payload_len(attr);
  if (family == AF_INET && len == 4) {
    asio::ip::address_v4::bytes_type b;
    std::memcpy(b.data(), p, 4);
    return address(asio::ip::address_v4(b));
  }
  if (family == AF_INET6 && len == 16) {
    asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), p, 16);
    return address(asio::ip::address_v6(b));
  }
  return std::nullopt;
}

std::optional<std::uint32_t> u32_of(const nlattr* attr) {
  if (attr == nullptr || mnl_attr_validate(attr, MNL_TYPE_U32) < 0) {
    return std::nullopt;
  }
  return mnl_attr_get_u32(attr);
}

std::optional<ListedRoute> parse_route(const nlmsghdr& message) {
  if (message.nlmsg_type != RTM_NEWROUTE) {
    return std::nullopt;
  }
  const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(&message));
  if (rtm->rtm_family != AF_INET && rtm->rtm_family != AF_INET6) {
    return std::nullopt;
  }
  Attributes attrs;
  mnl_attr_parse(&message, sizeof(rtmsg), keep_attribute, &attrs);
  // The header's table field is 8 bits wide, so the 32-bit attribute wins when present.
  const std::uint32_t table = u32_of(attrs.by_type[RTA_TABLE]).value_or(rtm->rtm_table);
  if (table != RT_TABLE_MAIN || rtm->rtm_type != RTN_UNICAST) {
    return std::nullopt;
  }
  ListedRoute route;
  const address zero = rtm->rtm_family == AF_INET ? address(asio::ip::address_v4())
                                                  : address(asio::ip::address_v6());
  // The kernel sends no RTA_DST for a default route, which is why a missing one becomes the zero
  // address.
  route.dest = address_of(attrs.by_type[RTA_DST], rtm->rtm_family).value_or(zero);
  route.prefix = rtm->rtm_dst_len;
  route.gateway = address_of(attrs.by_type[RTA_GATEWAY], rtm->rtm_family);
  route.if_index = u32_of(attrs.by_type[RTA_OIF]);
  route.metric = u32_of(attrs.by_type[RTA_PRIORITY]);
  return route;
}

void put_address(nlmsghdr* m, std::uint16_t type, const address& a) {
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    mnl_attr_put(m, type, b.size(), b.data());
  } else {
    const auto b = a.to_v6().to_bytes();
    mnl_attr_put(m, type, b.size(), b.data());
  }
}

rtmsg* put_rtmsg(nlmsghdr* m, const address& dest, std::uint8_t prefix) {
  // The route header has to be placed before any attribute, because attributes are appended after
  // what the message already holds.
  auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(m, sizeof(rtmsg)));
  rtm->rtm_family = dest.is_v4() ? AF_INET : AF_INET6;
  rtm->rtm_dst_len = prefix;
  rtm->rtm_table = RT_TABLE_MAIN;
  return rtm;
}

asio::ip::address_v6::bytes_type bytes_of(const address& a) {
  asio::ip::address_v6::bytes_type out{};
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    // IPv4 fills the first 4 of the 16 bytes and the rest stay zero, so both families share one
    // bit loop in contains.
    std::copy(b.begin(), b.end(), out.begin());
  } else {
    out = a.to_v6().to_bytes();
  }
  return out;
}

bool contains(const ListedRoute& route, const address& a) {
  if (route.dest.is_v4() != a.is_v4()) {
    return false;
  }
  const auto net = bytes_of(route.dest);
  const auto addr = bytes_of(a);
  // The cap keeps the byte index inside the address even for an oversized prefix. Prefix 0 runs no
  // rounds and so matches every address of the family.
  const std::size_t bits = std::min<std::size_t>(route.prefix, a.is_v4() ? 32 : 128);
  for (std::size_t i = 0; i < bits; ++i) {
    // Bits count from the most significant one: i = 9 looks at byte 1 with mask 0x40.
    const auto mask = static_cast<std::uint8_t>(0x80 >> (i % 8));
    if ((net[i / 8] & mask) != (addr[i / 8] & mask)) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<std::vector<ListedRoute>> list_routes() {
  auto nl = QN_TRY(NetlinkSocket::open());
  nlmsghdr* m = nl.start(RTM_GETROUTE);
  auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(m, sizeof(rtmsg)));
  rtm->rtm_family = AF_UNSPEC;
  std::vector<ListedRoute> routes;
  QN_TRY(nl.dump(m, [&](const nlmsghdr& message) {
    if (auto route = parse_route(message)) {
      routes.push_back(std::move(*route));
    }
  }));
  return routes;
}

Result<void> add_route(const address& dest, std::uint8_t prefix,
                       const std::optional<address>& gateway, std::uint32_t if_index) {
  auto nl = QN_TRY(NetlinkSocket::open());
  nlmsghdr* m = nl.start(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
  rtmsg* rtm = put_rtmsg(m, dest, prefix);
  rtm->rtm_protocol = RTPROT_STATIC;
  rtm->rtm_scope = gateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
  rtm->rtm_type = RTN_UNICAST;
  put_address(m, RTA_DST, dest);
  if (gateway) {
    put_address(m, RTA_GATEWAY, *gateway);
  }
  mnl_attr_put_u32(m, RTA_OIF, if_index);
  return nl.request(m);
}

Result<void> delete_kernel_route(const ListedRoute& route) {
  auto nl = QN_TRY(NetlinkSocket::open());
  nlmsghdr* m = nl.start(RTM_DELROUTE);
  rtmsg* rtm = put_rtmsg(m, route.dest, route.prefix);
  // Any scope, type and protocol: the given attributes choose the route.
  rtm->rtm_scope = RT_SCOPE_NOWHERE;
  put_address(m, RTA_DST, route.dest);
  if (route.gateway) {
    put_address(m, RTA_GATEWAY, *route.gateway);
  }
  if (route.if_index) {
    mnl_attr_put_u32(m, RTA_OIF, *route.if_index);
  }
  if (route.metric) {
    mnl_attr_put_u32(m, RTA_PRIORITY, *route.metric);
  }
  return nl.request(m);
}

// The result points into `routes`, so it is valid only as long as that storage; null means no
// route contains the address.
const ListedRoute* covering_route(std::span<const ListedRoute> routes, const address& a) {
  const ListedRoute* best = nullptr;
  // An absent metric sorts before every present one.
  const auto metric_key = [](const ListedRoute& r) {
    // Widened to 64 bits so that adding 1 cannot wrap: none gives 0, metric 0 gives 1, and
    // 0xFFFFFFFF gives 0x100000000.
    return r.metric ? std::uint64_t{*r.metric} + 1 : 0;
  };
  for (const auto& route : routes) {
    if (!contains(route, a)) {
      continue;
    }
    // Both comparisons are strict, so an equal later route does not displace an earlier one.
    if (best == nullptr || route.prefix > best->prefix ||
        (route.prefix == best->prefix && metric_key(route) < metric_key(*best))) {
      best = &route;
    }
  }
  return best;
}

}  // namespace qn::net
