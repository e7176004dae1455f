#pragma once

// Which countries a server list shows and in what order, and which region chips
// narrow it. Fresh copies every frame; nothing here is kept.

#include <string_view>
#include <vector>

#include "api/records/catalogue.hpp"
#include "i18n/countries.hpp"

namespace quorvanet::gui {

// The entries the region filter admits ("all": every one), in the list's order.
std::vector<qn::api::Country> filter_servers_by_region(
    const std::vector<qn::api::Country>& countries, std::string_view region_filter);
// The filtered entries sorted stably by their names in `lang`.
std::vector<qn::api::Country> servers_in_view(const std::vector<qn::api::Country>& countries,
                                              std::string_view region_filter, i18n::Lang lang);
// "all", then each region some entry lies in, in a fixed order; "other" has no chip.
std::vector<std::string_view> region_chip_keys(const std::vector<qn::api::Country>& countries);

}  // namespace quorvanet::gui
