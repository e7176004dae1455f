#pragma once

// The user's home country: the configured code, else the region of the user's
// locale, else RU; and the ordered country list of a connect.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"

namespace qn::backend {

// The region of the first non-empty of LC_ALL, LC_MESSAGES and LANG, upper-cased:
// after ".codeset" and "@modifier" are cut, the first two-letter part after the
// first '_' or '-' ("en_US.UTF-8" gives US, "zh-Hans-CN" CN). None for "C",
// "POSIX" or a locale without a region.
std::optional<std::string> system_region(const Environment& env);

// A configured code of exactly two bytes, ASCII upper-cased; else the locale's
// region; else "RU".
std::string home_country(const std::optional<std::string>& configured, const Environment& env);

// Appends `code` ASCII upper-cased unless it is empty or already in `codes`.
void push_unique_code(std::vector<std::string>& codes, std::string_view code);

}  // namespace qn::backend
