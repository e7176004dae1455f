/*
 * Checks how routing settings, a held routing list and the locale become the direct lists of an
 * engine routing spec. The home country comes first: a configured two-byte code wins, then the
 * region of the locale, then RU. That country supplies suffixes and a geoip code, and decides
 * whether the held list applies. Variables are passed in as a map, so the locale of the machine
 * running the tests has no influence.
 */
#include "backend/routing_spec.hpp"

#include <gtest/gtest.h>

#include "backend/home_country.hpp"

namespace qn::backend {
namespace {

using Texts = std::vector<std::string>;
using Rule = api::RoutingRule;

// The first entry is the host name that build() passes in; the address ranges follow in this fixed
// order.
const Texts kAlwaysDirect = {"stats.test",     "10.0.0.0/8",  "172.16.0.0/12",
                             "192.168.0.0/16", "127.0.0.0/8", "169.254.0.0/16",
                             "100.64.0.0/10",  "224.0.0.0/4", "255.255.255.255/32"};

// Without vars there is no locale, so settings with no usable country code end up with RU.
engine::RoutingSpec build(const RoutingSettings& settings,
                          const std::optional<HeldRoutingList>& list = std::nullopt,
                          MapEnvironment::Vars vars = {}) {
  return build_routing_spec(settings, list, MapEnvironment(std::move(vars)), "stats.test");
}

// The settings and the matching list would fill each direct list, so the empty ones below are due
// to the switch alone. Ad blocking does not depend on it.
TEST(RoutingSpec, BypassOffKeepsOnlyTheAlwaysDirectPart) {
  RoutingSettings settings{.bypass_enabled = false,
                           .adblock = true,
                           .home_country = "de",
                           .custom_domains = {"example.com"},
                           .custom_cidrs = {"10.1.2.3"}};
  const auto spec = build(settings, HeldRoutingList{"de", {{"domain_suffix", "de.example"}}});
  EXPECT_EQ(spec.direct_exact, Texts{"stats.test"});
  EXPECT_EQ(spec.always_direct, kAlwaysDirect);
  EXPECT_EQ(spec.direct_suffixes, Texts{});
  EXPECT_EQ(spec.direct_cidrs, Texts{});
  EXPECT_EQ(spec.direct_geoip, Texts{});
  EXPECT_TRUE(spec.adblock);
}

// Entries come in the order country, held list, custom, and a repeated one keeps its first place.
// The slug "Ru" matches the home country "ru" regardless of case, so the list applies.
TEST(RoutingSpec, OrdersAndDeduplicatesTheDirectLists) {
  RoutingSettings settings{.home_country = "ru",
                           .custom_domains = {" *.Example.COM\u3000", "ya.ru", "*.", "*.Ya.RU"},
                           .custom_cidrs = {"10.1.2.3", " 10.1.2.0/24", "010.1.2.3", "5.5.5.0/24"}};
  const HeldRoutingList list{"Ru",
                             {{"domain_suffix", "Ya.RU"},
                              {"ip_cidr", "5.5.5.0/24"},
                              {"domain_suffix", " Spaced.Ru "},  // lowered, not trimmed
                              {"domain", "exact.ru"},            // other types are skipped
                              {"IP_CIDR", "6.6.6.6"},
                              {"ip_cidr", "7.7.7.7"},
                              {"domain_suffix", "ru"}}};
  const auto spec = build(settings, list);
  EXPECT_EQ(spec.direct_suffixes,
            (Texts{"ru", "su", "xn--p1ai", "ya.ru", " spaced.ru ", "example.com", ""}));
  EXPECT_EQ(spec.direct_cidrs, (Texts{"5.5.5.0/24", "7.7.7.7/32", "10.1.2.3/32", "10.1.2.0/24"}));
  EXPECT_EQ(spec.direct_geoip, Texts{"RU"});
  EXPECT_EQ(spec.direct_exact, Texts{"stats.test"});
  EXPECT_EQ(spec.always_direct, kAlwaysDirect);
  EXPECT_FALSE(spec.adblock);
}

TEST(RoutingSpec, CountrySuffixesAndWhichListApplies) {
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::optional<HeldRoutingList> list;
    Texts suffixes;
    Texts geoip;
  };
  // GB changes only its suffix, to "uk", and keeps GB for geoip. A list's slug must match in full
  // apart from case, so "DE" applies to "de" but "de " does not. A configured code is judged by
  // its length, not its letters, which is why "1x" stays.
  const Case cases[] = {
      {"GB is uk", "gb", std::nullopt, {"uk"}, {"GB"}},
      {"plain code", "De", std::nullopt, {"de"}, {"DE"}},
      {"list of the home country",
       "de",
       HeldRoutingList{"DE", {{"domain_suffix", "x.de"}}},
       {"de", "x.de"},
       {"DE"}},
      {"list of another country",
       "de",
       HeldRoutingList{"ru", {{"domain_suffix", "x.ru"}}},
       {"de"},
       {"DE"}},
      {"list slug of another length",
       "de",
       HeldRoutingList{"de ", {{"domain_suffix", "x.de"}}},
       {"de"},
       {"DE"}},
      // A configured code of other than two bytes gives way to the locale, here none.
      {"three letters", "deu", std::nullopt, {"ru", "su", "xn--p1ai"}, {"RU"}},
      {"non-letter code kept", "1x", std::nullopt, {"1x"}, {"1X"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto spec = build(RoutingSettings{.home_country = c.home}, c.list);
    EXPECT_EQ(spec.direct_suffixes, c.suffixes);
    EXPECT_EQ(spec.direct_geoip, c.geoip);
  }
}

// The value is cut at the codeset or modifier, then the parts after the language are searched for
// one of two letters. For "es-419-MX" that skips "419" and gives MX.
TEST(RoutingSpec, HomeCountryFromTheLocale) {
  struct Case {
    const char* name;
    MapEnvironment::Vars vars;
    std::optional<std::string> region;
  };
  // The first variable that is not empty decides, even if it names no region: with LC_ALL set to
  // POSIX, the de_DE in LANG is not consulted.
  const Case cases[] = {
      {"codeset cut first", {{"LANG", "en_US.UTF-8"}}, "US"},
      {"modifier cut", {{"LANG", "sr_RS@latin"}}, "RS"},
      {"script before region", {{"LANG", "zh-Hans-CN"}}, "CN"},
      {"lower-case region", {{"LANG", "de_at"}}, "AT"},
      {"no region", {{"LANG", "en"}}, std::nullopt},
      {"C", {{"LANG", "C"}}, std::nullopt},
      {"C with codeset", {{"LANG", "C.UTF-8"}}, std::nullopt},
      {"POSIX", {{"LC_ALL", "POSIX"}, {"LANG", "de_DE"}}, std::nullopt},
      {"LC_ALL over LANG", {{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "FR"},
      {"LC_MESSAGES over LANG", {{"LC_MESSAGES", "pt_BR"}, {"LANG", "de_DE"}}, "BR"},
      {"empty LC_ALL skipped", {{"LC_ALL", ""}, {"LANG", "ja_JP.eucJP"}}, "JP"},
      {"part of three letters skipped", {{"LANG", "es-419-MX"}}, "MX"},
      {"digits are no region", {{"LANG", "es-41"}}, std::nullopt},
      {"nothing set", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MapEnvironment env(c.vars);
    EXPECT_EQ(system_region(env), c.region);
    EXPECT_EQ(home_country(std::nullopt, env), c.region.value_or("RU"));
    // A configured code wins over any locale in the table and is returned in capitals.
    EXPECT_EQ(home_country("fi", env), "FI");
  }
  // The locale's region picks the direct suffixes when no usable code is configured.
  EXPECT_EQ(build(RoutingSettings{.home_country = "x"}, std::nullopt, {{"LANG", "en_GB.UTF-8"}})
                .direct_suffixes,
            Texts{"uk"});
}

// Codes are raised to capitals before they are compared, so "de" meets the "DE" already there and
// "NL" meets the "nl" stored as "NL".
TEST(RoutingSpec, PushUniqueCode) {
  Texts codes = {"DE"};
  push_unique_code(codes, "de");
  push_unique_code(codes, "");
  push_unique_code(codes, "nl");
  push_unique_code(codes, "NL");
  EXPECT_EQ(codes, (Texts{"DE", "NL"}));
}

}  // namespace
}  // namespace qn::backend
