#pragma once

// Country names in the UI language, their regions, and the orders of country lists.
// Names compare as UTF-8 byte strings, without locale collation; sort with
// std::stable_sort so equal elements keep their order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entry/args.hpp"

namespace quorvanet::i18n {

using entry::Lang;

// The name of the code (either case) in `lang`; for a code the table lacks, the
// code upper-cased.
std::string country_name(std::string_view code, Lang lang);
// Every code of the table, upper-case, in byte order.
std::vector<std::string> country_codes();
// "americas", "europe", "asia", "middle_east", "africa", "oceania", or "other".
std::string_view country_region(std::string_view code);

// Codes by their names in `lang`.
struct less_by_localized_name {
  Lang lang;
  bool operator()(std::string_view a, std::string_view b) const;
};

// Codes by their number in `map`; a code that is absent or has none comes last.
struct less_by_mapped_value {
  const std::map<std::string, std::optional<std::uint32_t>>* map;
  bool operator()(const std::string& a, const std::string& b) const;
};

// (code, display name) pairs: the first pinned code, then the second, then the rest,
// each class by display name.
struct less_pinned_first {
  std::string first;
  std::optional<std::string> second;
  bool operator()(const std::pair<std::string, std::string>& a,
                  const std::pair<std::string, std::string>& b) const;
};

}  // namespace quorvanet::i18n
