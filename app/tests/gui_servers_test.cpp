// The Servers screen: which countries it lists, in what order, and its region chips.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/screens/servers/server_list.hpp"
#include "tests/country_lists.hpp"

namespace quorvanet::gui {
namespace {

using qn::api::Country;
using test::codes_of;
using test::listed;

TEST(ServerList, FilterKeepsListOrderThenSortsByLocalizedName) {
  // Two DE entries tell a stable sort from an unstable one.
  std::vector<Country> countries = listed({"SE", "JP", "DE", "US", "XX", "FI"});
  // The DE from listed() counts 1 server and this one 7, which makes the two distinguishable after
  // sorting.
  countries.push_back({"DE", true, 7});
  struct Case {
    const char* name;
    std::string_view filter;
    i18n::Lang lang;
    std::vector<std::string> filtered;
    std::vector<std::string> shown;
  };
  // `filtered` keeps the order of the input, `shown` is sorted by name: Finland, Germany twice,
  // Japan, Sweden, United States. XX has no name and sorts by its code.
  const std::vector<Case> cases = {
      {"all, English",
       "all",
       i18n::Lang::En,
       {"SE", "JP", "DE", "US", "XX", "FI", "DE"},
       {"FI", "DE", "DE", "JP", "SE", "US", "XX"}},
      // Германия, США, Финляндия, Швеция, Япония; the Latin "XX" sorts first as bytes.
      {"all, Russian",
       "all",
       i18n::Lang::Ru,
       {"SE", "JP", "DE", "US", "XX", "FI", "DE"},
       {"XX", "DE", "DE", "US", "FI", "SE", "JP"}},
      {"Europe", "europe", i18n::Lang::En, {"SE", "DE", "FI", "DE"}, {"FI", "DE", "DE", "SE"}},
      {"a region no country has any more", "oceania", i18n::Lang::En, {}, {}},
      {"unknown codes belong to no region", "other", i18n::Lang::En, {"XX"}, {"XX"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codes_of(filter_servers_by_region(countries, c.filter)), c.filtered);
    const auto shown = servers_in_view(countries, c.filter, c.lang);
    EXPECT_EQ(codes_of(shown), c.shown);
    // Holds in the rows where the two DE entries land second and third. The one with 1 server came
    // first in the input and has to stay first.
    if (c.shown.size() > 2 && c.shown[1] == "DE") {
      EXPECT_EQ(shown[1].server_count, 1u);
      EXPECT_EQ(shown[2].server_count, 7u);
    }
  }
}

TEST(ServerList, RegionChipsInFixedOrderForRegionsPresent) {
  struct Case {
    const char* name;
    std::vector<std::string> codes;
    std::vector<std::string_view> chips;
  };
  // The chips follow a fixed order and not the countries': AU comes first in the list, yet Oceania
  // is the last chip. US and CA, like DE and FR, share one chip. XX and QQ add none, although the
  // filter "other" would find such codes.
  const std::vector<Case> cases = {
      {"empty list", {}, {"all"}},
      {"unknown codes add none", {"XX", "QQ"}, {"all"}},
      {"every region once, in order",
       {"AU", "ZA", "AE", "JP", "DE", "US", "FR", "CA"},
       {"all", "americas", "europe", "asia", "middle_east", "africa", "oceania"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(region_chip_keys(listed(c.codes)), c.chips);
  }
}

}  // namespace
}  // namespace quorvanet::gui
