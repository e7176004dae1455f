/*
 * Turns text lists into lookup structures once, then answers queries from them without changing
 * them. Names in a query are lower-cased by the same function the constructor used on the entries,
 * so the two sides can be compared byte for byte. The order of the checks settles conflicts:
 * always-direct address, then ad-block, exact and suffix names, then address ranges and country,
 * and the proxy when nothing matched. The validation of ad-block domains stands apart: the
 * constructor applies its own, looser check.
 */
#include "engine/router.hpp"

#include <algorithm>

#include "base/ip_text.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/upper_case.hpp"

namespace qn::engine {
namespace {

constexpr std::string_view kLogTarget = "qn_engine::router";
constexpr std::size_t kMaxDomainChars = 253;

// Unicode lower-casing, with a fast path for the usual all-ASCII host name.
std::string lower(std::string_view text) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and never
  // reach 0x80.
  if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return to_lower(text);
  }
  return ascii_lower(text);
}

bool has_empty_label(std::string_view name) {
  return name.empty() || name.front() == '.' || name.back() == '.' ||
         name.find("..") != std::string_view::npos;
}

// Counts the bytes that do not continue a UTF-8 sequence: "é" is 0xC3 0xA9, and only 0xC3 counts,
// giving 1. The domain limit is thus in characters, not bytes.
std::size_t count_scalar_values(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string_view route_action_name(RouteAction action) {
  switch (action) {
    case RouteAction::Direct:
      return "Direct";
    case RouteAction::Reject:
      return "Reject";
    case RouteAction::Proxy:
      return "Proxy";
  }
  return "?";
}

Router::Router(const RouterRules& rules) {
  for (const auto& text : rules.suffixes) {
    std::string name = lower(text);
    std::string dotted = "." + name;
    suffixes_.push_back({std::move(name), std::move(dotted)});
  }
  for (const auto& text : rules.exact) {
    exact_.insert(lower(text));
  }
  std::vector<Cidr> cidrs;
  std::size_t v4_rules = 0;
  for (const auto& text : rules.cidrs) {
    if (auto cidr = parse_cidr(text)) {
      v4_rules += std::holds_alternative<Ipv4Cidr>(*cidr) ? 1 : 0;
      cidrs.push_back(*cidr);
    }
  }
  // Every range rule is direct, so "the first range that matches, in list order"
  // is "any range that matches": the set answers that with a binary search.
  ranges_ = IpRangeSet(cidrs);
  for (const auto& text : rules.geoip) {
    const std::string code = to_upper(trim_white_space(text));
    if (code.size() == 2) {
      // "DE" packs to 0x4445. The casts keep a byte of 0x80 or above from spreading its sign over
      // the high byte.
      geoip_codes_.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(code[0]) << 8 |
                                                        static_cast<unsigned char>(code[1])));
    }
  }
  for (const auto& text : rules.adblock) {
    const std::string domain = lower(text);
    if (!has_empty_label(domain)) {
      adblock_.insert(domain);
    }
  }
  for (const auto& text : rules.always_direct) {
    always_direct_.insert(lower(trim_white_space(text)));
  }
  if (!geoip_codes_.empty()) {
    geoip_table_ = &GeoIpTable::global();
  }
  // The keyword count is always 0: the rules have no keyword list.
  QN_INFO(kLogTarget,
          "router: exact={} suffix={} keyword={} v4cidr={} v6cidr={} geo={} adblock={} "
          "always_direct={}",
          exact_.size(), suffixes_.size(), 0, v4_rules, cidrs.size() - v4_rules,
          geoip_codes_.size(), adblock_.size(), always_direct_.size());
}

bool Router::is_always_direct_address(const asio::ip::address& address) const {
  // Addresses are compared in their canonical text, already lower case.
  return !always_direct_.empty() && always_direct_.contains(format_ip(address));
}

bool Router::is_direct_ipv4(std::uint32_t address) const {
  if (ranges_.contains(address)) {
    return true;
  }
  // Without a kept country code no table was loaded, and the ranges alone decide.
  if (geoip_table_ == nullptr) {
    return false;
  }
  const auto code = geoip_table_->lookup(address);
  return code && std::ranges::find(geoip_codes_, *code) != geoip_codes_.end();
}

bool Router::is_direct_address(const asio::ip::address& address) const {
  if (address.is_v4()) {
    return is_direct_ipv4(address.to_v4().to_uint());
  }
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) {
    return is_direct_ipv4(asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_uint());
  }
  // Other IPv6 addresses have no country in the table.
  return ranges_.contains(v6.to_bytes());
}

RouteAction Router::decide(const asio::ip::address& address,
                           std::optional<std::string_view> host) const {
  // An always-direct address wins over every other rule, the ad-block list included.
  if (is_always_direct_address(address)) {
    return RouteAction::Direct;
  }
  // Only a fallback: a host rule wins over it, so an ad-blocked name is rejected even at an
  // address in a direct range.
  const bool direct_address = is_direct_address(address);
  if (host) {
    if (const auto action = match_domain(*host)) {
      return *action;
    }
  }
  return direct_address ? RouteAction::Direct : RouteAction::Proxy;
}

RouteAction Router::decide_ip(const asio::ip::address& address) const {
  return is_always_direct_address(address) || is_direct_address(address) ? RouteAction::Direct
                                                                         : RouteAction::Proxy;
}

bool Router::is_always_direct(std::string_view text) const {
  return !always_direct_.empty() && always_direct_.contains(lower(text));
}

std::optional<RouteAction> Router::match_domain(std::string_view host) const {
  const std::string name = lower(host);
  // Checked first, so a name that is both ad-blocked and listed as direct is rejected.
  if (adblock_.size() > 0 && adblock_.covers(name)) {
    return RouteAction::Reject;
  }
  if (!exact_.empty() && exact_.contains(name)) {
    return RouteAction::Direct;
  }
  for (const auto& rule : suffixes_) {
    // The leading dot keeps the match on a label boundary: the rule example.com takes
    // a.example.com but not badexample.com.
    if (name == rule.name || name.ends_with(rule.dotted)) {
      return RouteAction::Direct;
    }
  }
  return std::nullopt;
}

Router build_router(const RouterRules& rules, std::span<const std::string> extras) {
  RouterRules all = rules;
  for (const auto& extra : extras) {
    // The search covers extras already appended, so one given twice is added once. `rules` itself
    // stays unchanged.
    const bool listed = std::ranges::any_of(all.always_direct, [&](const std::string& text) {
      return equals_ignore_ascii_case(text, extra);
    });
    if (!listed) {
      all.always_direct.push_back(extra);
    }
  }
  return Router(all);
}

bool is_valid_domain_rule(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty() || count_scalar_values(text) > kMaxDomainChars ||
      text.find_first_of(" /:") != std::string_view::npos) {
    return false;
  }
  const bool wildcard = text.starts_with("*.");
  if (!wildcard && text.find('*') != std::string_view::npos) {
    return false;
  }
  if (wildcard) {
    text.remove_prefix(2);
    if (text.empty()) {
      return false;
    }
  }
  std::size_t labels = 0;
  while (true) {
    const auto dot = text.find('.');
    // With no dot left this takes the whole rest. After a trailing dot the rest is empty, so
    // "example.com." fails on its third label.
    const std::string_view label = text.substr(0, dot);
    if (label.empty() || label.front() == '-' || label.back() == '-') {
      return false;
    }
    ++labels;
    if (dot == std::string_view::npos) {
      break;
    }
    text.remove_prefix(dot + 1);
  }
  // "com" is refused for its single label, while "*.com" passes with one.
  return wildcard || labels >= 2;
}

}  // namespace qn::engine
