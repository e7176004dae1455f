#pragma once

// The country table, as read from countries.toml: one row per upper-case code.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/text_hash.hpp"

namespace quorvanet::i18n {

struct CountryInfo {
  std::string en;
  std::string ru;
  std::string region;  // americas, europe, asia, middle_east, africa or oceania
  bool operator==(const CountryInfo&) const = default;
};

using CountryTable = qn::TextMap<CountryInfo>;

// Reads the text of the file `name`; an error begins with the name. A row is an
// inline table with all three keys (others are skipped) or an array [en, ru, region].
qn::Result<CountryTable> load_countries(std::string_view name, std::string_view text);

}  // namespace quorvanet::i18n
