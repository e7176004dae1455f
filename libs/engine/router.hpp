#pragma once

// The routing decision for every new connection and datagram: Direct, Reject or
// Proxy. A Router is compiled once from text lists and read-only afterwards, so
// any number of threads may share it; a change of the lists builds a new one.

#include <fmt/format.h>

#include <asio/ip/address.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_hash.hpp"
#include "engine/domain_trie.hpp"
#include "engine/geoip.hpp"
#include "engine/ip_ranges.hpp"

namespace qn::engine {

enum class RouteAction : std::uint8_t { Direct = 0, Reject = 1, Proxy = 2 };

std::string_view route_action_name(RouteAction action);

// The router's input: six lists of texts. The empty initialisers let a caller
// name only the lists it fills.
struct RouterRules {
  std::vector<std::string> suffixes{};
  std::vector<std::string> exact{};
  std::vector<std::string> cidrs{};
  std::vector<std::string> geoip{};
  std::vector<std::string> always_direct{};
  std::vector<std::string> adblock{};
};

class Router {
 public:
  // Compiles `rules`; entries that cannot be used are skipped without a message.
  // Every rule sends its traffic direct, an ad-block hit rejects it, and whatever
  // no rule claims goes through the proxy. Loads the GeoIP table only when a
  // GeoIP code is kept.
  explicit Router(const RouterRules& rules);

  // `host` is the name sniffed from the connection's first bytes, if any.
  RouteAction decide(const asio::ip::address& address, std::optional<std::string_view> host) const;
  RouteAction decide_ip(const asio::ip::address& address) const;
  bool is_always_direct(std::string_view text) const;
  // The host-name part of `decide`: Reject, Direct or no decision.
  std::optional<RouteAction> match_domain(std::string_view host) const;

 private:
  struct SuffixRule {
    std::string name;
    std::string dotted;  // "." + name
  };

  bool is_always_direct_address(const asio::ip::address& address) const;
  bool is_direct_address(const asio::ip::address& address) const;
  bool is_direct_ipv4(std::uint32_t address) const;

  std::vector<SuffixRule> suffixes_;
  IpRangeSet ranges_;
  std::vector<std::uint16_t> geoip_codes_;  // first letter in the high byte
  DomainTrie adblock_;
  qn::TextSet exact_;
  qn::TextSet always_direct_;
  // Present only when `geoip_codes_` is not empty.
  const GeoIpTable* geoip_table_ = nullptr;
};

// Compiles `rules` with `extras` appended to its always-direct list, each unless
// an entry equal to it in ASCII case is already there.
Router build_router(const RouterRules& rules, std::span<const std::string> extras);

// Whether `text` is a usable ad-block domain: a name of two or more labels, or
// "*." over at least one label; no empty label, none starting or ending in '-'.
bool is_valid_domain_rule(std::string_view text);

}  // namespace qn::engine

template <>
struct fmt::formatter<qn::engine::RouteAction> : fmt::formatter<std::string_view> {
  auto format(qn::engine::RouteAction action, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(qn::engine::route_action_name(action), ctx);
  }
};
