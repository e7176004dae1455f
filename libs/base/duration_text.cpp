/*
 * Formats a nanosecond count as sign, number and unit: duration_debug picks the unit by magnitude
 * and with_fraction writes the decimals.
 */
#include "base/duration_text.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace qn {
namespace {

// `whole` units and `rest` of `per_unit`, the fraction without trailing zeros.
std::string with_fraction(std::uint64_t whole, std::uint64_t rest, std::uint64_t per_unit,
                          const char* unit) {
  std::string out = fmt::format("{}", whole);
  if (rest != 0) {
    out += '.';
    // Starts at the tenths and stops once nothing is left, which drops trailing zeros but keeps
    // inner ones: a rest of 50 per 1000 gives 0, then 5, so ".05".
    for (std::uint64_t digit = per_unit / 10; rest != 0 && digit != 0; digit /= 10) {
      out += static_cast<char>('0' + rest / digit);
      rest %= digit;
    }
  }
  return out + unit;
}

}  // namespace

std::string duration_debug(std::chrono::nanoseconds duration) {
  const std::string sign = duration.count() < 0 ? "-" : "";
  // Negated after the cast to unsigned, because the magnitude of the smallest 64-bit count does
  // not fit a signed value.
  const std::uint64_t ns = duration.count() < 0 ? 0 - static_cast<std::uint64_t>(duration.count())
                                                : static_cast<std::uint64_t>(duration.count());
  if (ns >= 1'000'000'000) {
    return sign + with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 1'000'000'000, "s");
  }
  if (ns >= 1'000'000) {
    return sign + with_fraction(ns / 1'000'000, ns % 1'000'000, 1'000'000, "ms");
  }
  if (ns >= 1'000) {
    return sign + with_fraction(ns / 1'000, ns % 1'000, 1'000, "\u00b5s");
  }
  return sign + fmt::format("{}ns", ns);
}

}  // namespace qn
