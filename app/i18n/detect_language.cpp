/*
 * Picks the interface language from the locale variables of the environment; the first usable
 * value decides alone, even if a later one names Russian.
 */
#include "i18n/detect_language.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace quorvanet::i18n {

namespace {

std::optional<std::string> first_locale(const qn::Environment& env) {
  if (auto language = env.get("LANGUAGE")) {
    std::string_view rest = *language;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      // Without a colon the entry is the whole rest. "::ru_RU:en" skips two empty entries and
      // gives "ru_RU"; a value of colons alone falls through to the other variables.
      const auto entry = rest.substr(0, colon);
      if (!entry.empty()) {
        return std::string(entry);
      }
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env.get(name); value && !value->empty()) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

entry::Lang detect_language(const qn::Environment& env) {
  const auto locale = first_locale(env);
  if (locale && qn::ascii_lower(*locale).starts_with("ru")) {
    return entry::Lang::Ru;
  }
  return entry::Lang::En;
}

}  // namespace quorvanet::i18n
