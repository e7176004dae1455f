/*
 * Builds the direct-traffic part of the engine's parameters from settings and the held routing
 * list. The stats host, the built-in ranges and the adblock flag are set first and apply even with
 * bypass off. With bypass on, country, list and custom entries are gathered in turn, brought to
 * one spelling, and stripped of repeats at the end.
 */
#include "backend/routing_spec.hpp"

#include <algorithm>
#include <unordered_set>

#include "backend/custom_rules.hpp"
#include "backend/home_country.hpp"
#include "base/text.hpp"

namespace qn::backend {
namespace {

constexpr std::string_view kBuiltInDirectRanges[] = {
    "10.0.0.0/8",     "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8",
    "169.254.0.0/16", "100.64.0.0/10", "224.0.0.0/4",    "255.255.255.255/32",
};

// The top-level domains that stay direct for a home country.
std::vector<std::string> country_suffixes(std::string_view home) {
  // Upper case for the comparisons, lower case in the result: "de" becomes "DE" and gives "de". A
  // code that is not two characters long gives no suffix.
  const std::string code = ascii_upper(home);
  if (code.size() != 2) {
    return {};
  }
  if (code == "GB") {
    return {"uk"};
  }
  if (code == "RU") {
    return {"ru", "su", "xn--p1ai"};
  }
  return {ascii_lower(code)};
}

// "*.Example.COM " -> "example.com".
std::string custom_suffix(std::string_view entry) {
  // Trimmed first, or a leading space would hide the "*." prefix.
  std::string_view domain = trim_white_space(entry);
  if (domain.starts_with("*.")) {
    domain.remove_prefix(2);
  }
  return ascii_lower(domain);
}

// Keeps the first of equal entries, in order.
void remove_repeats(std::vector<std::string>& entries) {
  std::unordered_set<std::string> seen;
  std::erase_if(entries, [&](const std::string& entry) { return !seen.insert(entry).second; });
}

}  // namespace

engine::RoutingSpec build_routing_spec(const RoutingSettings& settings,
                                       const std::optional<HeldRoutingList>& list,
                                       const Environment& env, std::string_view stats_host) {
  engine::RoutingSpec spec;
  spec.direct_exact.emplace_back(stats_host);
  spec.always_direct.emplace_back(stats_host);
  spec.always_direct.insert(spec.always_direct.end(), std::begin(kBuiltInDirectRanges),
                            std::end(kBuiltInDirectRanges));
  spec.adblock = settings.adblock;
  // Leaves early with the suffix, range and GeoIP bypass lists still empty.
  if (!settings.bypass_enabled) {
    return spec;
  }

  const std::string home = home_country(settings.home_country, env);
  spec.direct_suffixes = country_suffixes(home);
  // A list held for another country is ignored: with home "FR", a "DE" list adds nothing.
  if (list && equals_ignore_ascii_case(list->slug, home)) {
    for (const auto& rule : list->rules) {
      // Rules of other types are skipped without a message.
      if (rule.type == "ip_cidr") {
        spec.direct_cidrs.push_back(normalize_cidr(rule.value));
      } else if (rule.type == "domain_suffix") {
        spec.direct_suffixes.push_back(ascii_lower(rule.value));
      }
    }
  }
  for (const auto& domain : settings.custom_domains) {
    spec.direct_suffixes.push_back(custom_suffix(domain));
  }
  spec.direct_geoip.push_back(home);
  for (const auto& cidr : settings.custom_cidrs) {
    spec.direct_cidrs.push_back(normalize_cidr(cidr));
  }
  // Done after the spelling is settled, so a list's "example.com" and a custom "*.Example.com"
  // leave one entry, at the earlier place.
  remove_repeats(spec.direct_suffixes);
  remove_repeats(spec.direct_cidrs);
  return spec;
}

}  // namespace qn::backend
