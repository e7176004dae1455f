/*
 * Words a Value for the found part of error messages. Scalars are shown with their content, while
 * arrays and objects are only named. Floats go through describe_float, which rearranges the digits
 * of a scientific rendering into plain decimal notation.
 */
#include "base/json/value.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "base/text.hpp"

namespace qn::json {

std::string describe_float(double value) {
  if (!std::isfinite(value)) {
    // NaN is the one value unequal to itself.
    return value != value ? "NaN" : value > 0 ? "inf" : "-inf";
  }
  // The shortest round-trip digits, laid out without an exponent.
  char buf[32];
  // The scientific form always has an exponent, which the parsing below relies on. The longest
  // shortest-form double takes 24 characters, so the buffer cannot overflow and ec needs no check.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, end);
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  int exponent = 0;
  // std::from_chars accepts a minus but not a plus, so a plus is stepped over.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') {
      digits += c;
    }
  }
  // For 150 the text is 1.5e+02: digits "15", exponent 2, point 3, so one zero and ".0" are added.
  // For 0.00125 point is -2, giving "0." then "00" then "125".
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string describe(const Value& value) {
  struct Describe {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool v) const { return fmt::format("boolean `{}`", v); }
    std::string operator()(std::uint64_t v) const { return fmt::format("integer `{}`", v); }
    std::string operator()(std::int64_t v) const { return fmt::format("integer `{}`", v); }
    std::string operator()(double v) const {
      return fmt::format("floating point `{}`", describe_float(v));
    }
    std::string operator()(const std::string& v) const {
      return fmt::format("string {}", debug_str(v));
    }
    std::string operator()(const Array&) const { return "sequence"; }
    std::string operator()(const Object&) const { return "map"; }
  };
  return std::visit(Describe{}, value.storage());
}

}  // namespace qn::json
