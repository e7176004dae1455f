/*
 * Selects and orders the countries of a server list and finds the region chips worth offering.
 * servers_in_view filters first and sorts the resulting copy, so the caller's list keeps its
 * order. Chips are worked out from the full list, so choosing one region does not remove the
 * others.
 */
#include "gui/screens/servers/server_list.hpp"

#include <algorithm>
#include <array>

namespace quorvanet::gui {

namespace {

constexpr std::array<std::string_view, 6> regions = {"americas",    "europe", "asia",
                                                     "middle_east", "africa", "oceania"};

}  // namespace

std::vector<qn::api::Country> filter_servers_by_region(
    const std::vector<qn::api::Country>& countries, std::string_view region_filter) {
  std::vector<qn::api::Country> kept;
  for (const auto& country : countries) {
    if (region_filter == "all" || i18n::country_region(country.country) == region_filter) {
      kept.push_back(country);
    }
  }
  return kept;
}

std::vector<qn::api::Country> servers_in_view(const std::vector<qn::api::Country>& countries,
                                              std::string_view region_filter, i18n::Lang lang) {
  auto shown = filter_servers_by_region(countries, region_filter);
  // The projection hands the comparator country codes, and entries that compare equal stay in the
  // order of the incoming list.
  std::ranges::stable_sort(shown, i18n::less_by_localized_name{lang}, &qn::api::Country::country);
  return shown;
}

std::vector<std::string_view> region_chip_keys(const std::vector<qn::api::Country>& countries) {
  // The views point at string literals, so they stay valid after the function returns.
  std::vector<std::string_view> keys{"all"};
  for (std::string_view region : regions) {
    if (std::ranges::any_of(countries, [&](const qn::api::Country& c) {
          return i18n::country_region(c.country) == region;
        })) {
      keys.push_back(region);
    }
  }
  return keys;
}

}  // namespace quorvanet::gui
