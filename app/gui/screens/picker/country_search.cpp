/*
 * Answers country searches from lists that are prepared once per language. build stores the
 * lower-cased forms beside the display name, so a search lowers nothing but its own text.
 * picker_entries trims and lowers the query, copies the matching rows in table order, then sorts
 * the copies. The prepared lists are shared and const, so results never change them.
 */
#include "gui/screens/picker/country_search.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "i18n/countries.hpp"

namespace quorvanet::gui {

namespace {

std::vector<SearchableCountry> build(entry::Lang lang) {
  std::vector<SearchableCountry> out;
  for (std::string& code : i18n::country_codes()) {
    std::string name = i18n::country_name(code, lang);
    SearchableCountry c{.code = code,
                        .name = name,
                        .lower_code = qn::to_lower(code),
                        .lower_name = qn::to_lower(name),
                        .lower_english = qn::to_lower(i18n::country_name(code, entry::Lang::En))};
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

const std::vector<SearchableCountry>& searchable_countries(entry::Lang lang) {
  // GUI thread only; both languages are built together on first use.
  static const std::array<std::vector<SearchableCountry>, 2> by_lang = {build(entry::Lang::En),
                                                                        build(entry::Lang::Ru)};
  // Any language other than Ru reads the English list.
  return by_lang[lang == entry::Lang::Ru ? 1 : 0];
}

bool country_matches_query(std::string_view q, const SearchableCountry& country) {
  // Names match in part but the code must match whole, so "de" finds the row whose lowered code is
  // "de" and also Sweden by its English name.
  return q.empty() || country.lower_name.find(q) != std::string::npos ||
         country.lower_english.find(q) != std::string::npos || country.lower_code == q;
}

std::vector<std::pair<std::string, std::string>> picker_entries(
    entry::Lang lang, std::string_view query, const std::string& current,
    const std::optional<std::string>& detected) {
  const std::string q = qn::to_lower(qn::trim_white_space(query));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& country : searchable_countries(lang)) {
    if (country_matches_query(q, country)) {
      out.emplace_back(country.code, country.name);
    }
  }
  std::ranges::stable_sort(out, i18n::less_pinned_first{current, detected});
  return out;
}

}  // namespace quorvanet::gui
