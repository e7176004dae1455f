/*
 * Derives a two-letter country code from configuration or locale variables, and keeps lists of
 * such codes free of duplicates. home_country consults system_region only when the configured code
 * does not have two bytes, and its final default means it always has an answer.
 */
#include "backend/home_country.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace qn::backend {
namespace {

// Plain range tests do not depend on the process locale and accept any char value, including
// negative ones.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The locale's first entry, as POSIX orders its variables.
std::optional<std::string> preferred_locale(const Environment& env) {
  for (const std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // An empty variable counts as unset, so the search moves on.
    if (auto value = env.get(name); value && !value->empty()) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> system_region(const Environment& env) {
  const auto locale = preferred_locale(env);
  if (!locale) {
    return std::nullopt;
  }
  // Cut first: the '-' of "UTF-8" would otherwise be read as a separator.
  const std::string_view name = std::string_view(*locale).substr(0, locale->find_first_of(".@"));
  // With the suffix already cut, "C.UTF-8" is caught here too.
  if (name == "C" || name == "POSIX") {
    return std::nullopt;
  }
  const auto separator = name.find_first_of("_-");
  if (separator == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(separator + 1);
  // The language before the first separator is never a candidate. For "sr_Latn_RS", "Latn" fails
  // the length test and "RS" is returned.
  while (true) {
    const auto end = rest.find_first_of("_-");
    const std::string_view part = rest.substr(0, end);
    if (part.size() == 2 && std::ranges::all_of(part, is_ascii_letter)) {
      return ascii_upper(part);
    }
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    rest = rest.substr(end + 1);
  }
}

std::string home_country(const std::optional<std::string>& configured, const Environment& env) {
  if (configured && configured->size() == 2) {
    return ascii_upper(*configured);
  }
  return system_region(env).value_or("RU");
}

void push_unique_code(std::vector<std::string>& codes, std::string_view code) {
  if (code.empty()) {
    return;
  }
  std::string upper = ascii_upper(code);
  // Only the new code is upper-cased, so the comparison relies on existing entries being upper
  // case already.
  if (std::ranges::find(codes, upper) == codes.end()) {
    codes.push_back(std::move(upper));
  }
}

}  // namespace qn::backend
