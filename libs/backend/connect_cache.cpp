#include "backend/connect_cache.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qn::backend {

namespace {

constexpr std::size_t max_code_length = 8;

bool is_code_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

std::optional<std::string> connect_cache_name(std::string_view country) {
  if (country.empty() || country.size() > max_code_length ||
      !std::ranges::all_of(country, is_code_byte)) {
    return std::nullopt;
  }
  return fmt::format("connect-{}.json", country);
}

}  // namespace qn::backend
