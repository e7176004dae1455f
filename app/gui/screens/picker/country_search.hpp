#pragma once

// The home-country picker's list: every country of the table, found by a part of
// its name in the UI language or in English, or by its code.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entry/args.hpp"

namespace quorvanet::gui {

// A country with its names lowered once, not on every frame.
struct SearchableCountry {
  std::string code;  // upper-case, as the table spells it
  std::string name;  // in the UI language
  std::string lower_code;
  std::string lower_name;
  std::string lower_english;
};

// Every country of the table in `lang`; built on first use, then kept.
const std::vector<SearchableCountry>& searchable_countries(entry::Lang lang);

// `q` already trimmed and lower-cased: empty matches all; else a part of either
// lowered name, or the whole code.
bool country_matches_query(std::string_view q, const SearchableCountry& country);

// The matching (code, name) pairs: current first, then detected, then by name.
std::vector<std::pair<std::string, std::string>> picker_entries(
    entry::Lang lang, std::string_view query, const std::string& current,
    const std::optional<std::string>& detected);

}  // namespace quorvanet::gui
