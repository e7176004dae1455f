/*
 * Builds and recognises the cache file names of connect records. Both directions share one check
 * of the country code, so a name is recognised exactly when it could have been built.
 */
#include "backend/connect_cache.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qn::backend {

namespace {

constexpr std::size_t max_code_length = 8;
constexpr std::string_view connect_prefix = "connect-";
constexpr std::string_view connect_suffix = ".json";

bool is_code_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

std::optional<std::string> connect_cache_name(std::string_view country) {
  // The length is counted in bytes, which equals characters here because only ASCII passes.
  if (country.empty() || country.size() > max_code_length ||
      !std::ranges::all_of(country, is_code_byte)) {
    return std::nullopt;
  }
  return fmt::format("{}{}{}", connect_prefix, country, connect_suffix);
}

bool is_connect_cache_name(std::string_view name) {
  // The size test keeps the subtraction below from wrapping round.
  if (!name.starts_with(connect_prefix) || !name.ends_with(connect_suffix) ||
      name.size() < connect_prefix.size() + connect_suffix.size()) {
    return false;
  }
  // For "connect-de.json", 15 bytes less 8 and 5 leaves the two bytes "de".
  const auto country = name.substr(connect_prefix.size(),
                                   name.size() - connect_prefix.size() - connect_suffix.size());
  return connect_cache_name(country).has_value();
}

}  // namespace qn::backend
