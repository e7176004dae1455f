/*
 * Answers questions about country codes from one built-in table and provides the orders for
 * sorting them. The table is loaded on the first lookup, and a table that fails to load stops the
 * program. Name and region lookups upper-case the code first, as the table is searched by exact
 * key.
 */
#include "i18n/countries.hpp"

#include <algorithm>
#include <limits>

#include "base/text.hpp"
#include "i18n/builtin.hpp"
#include "i18n/country_table.hpp"

namespace quorvanet::i18n {
namespace {

// Read on first use; C++ makes the initialisation race-free.
const CountryTable& countries() {
  static const CountryTable table =
      loaded_or_stop(load_countries("countries.toml", builtin_text("countries.toml")));
  return table;
}

// Expects an upper-case code and gives null for an unknown one. The pointer stays good, since the
// table is constant and static.
const CountryInfo* find_country(std::string_view upper_code) {
  const auto found = countries().find(upper_code);
  return found == countries().end() ? nullptr : &found->second;
}

// An unset second pin equals no code, so class 1 is then empty. If both pins name the same code,
// it gets class 0.
int pin_class(const std::string& code, const less_pinned_first& pins) {
  if (code == pins.first) {
    return 0;
  }
  return code == pins.second ? 1 : 2;
}

}  // namespace

std::string country_name(std::string_view code, Lang lang) {
  std::string upper = qn::ascii_upper(code);
  if (const auto* info = find_country(upper)) {
    return lang == Lang::Ru ? info->ru : info->en;
  }
  return upper;
}

std::vector<std::string> country_codes() {
  std::vector<std::string> codes;
  codes.reserve(countries().size());
  for (const auto& row : countries()) {
    codes.push_back(row.first);
  }
  // The table's own iteration order is not relied on.
  std::ranges::sort(codes);
  return codes;
}

std::string_view country_region(std::string_view code) {
  if (const auto* info = find_country(qn::ascii_upper(code))) {
    return info->region;
  }
  return "other";
}

bool less_by_localized_name::operator()(std::string_view a, std::string_view b) const {
  // std::string's < compares bytes as unsigned char.
  return country_name(a, lang) < country_name(b, lang);
}

bool less_by_mapped_value::operator()(const std::string& a, const std::string& b) const {
  // An absent code and one without a number both become the largest value, so they tie with each
  // other and sort behind smaller numbers.
  const auto value = [this](const std::string& code) {
    const auto found = map->find(code);
    return found == map->end() ? std::numeric_limits<std::uint32_t>::max()
                               : found->second.value_or(std::numeric_limits<std::uint32_t>::max());
  };
  return value(a) < value(b);
}

bool less_pinned_first::operator()(const std::pair<std::string, std::string>& a,
                                   const std::pair<std::string, std::string>& b) const {
  // The class decides before the name: with pins US and DE, the order is US, DE, then the others
  // by name.
  const int class_a = pin_class(a.first, *this);
  const int class_b = pin_class(b.first, *this);
  if (class_a != class_b) {
    return class_a < class_b;
  }
  return a.second < b.second;
}

}  // namespace quorvanet::i18n
