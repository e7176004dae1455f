/*
 * Checks and rewrites the domains and IPv4 ranges a user types in. The public functions trim the
 * text first, so surrounding blanks never decide the answer. Validation and normalising share
 * parse_octets and thus agree on what an address is, but normalize_cidr does not validate, so
 * callers check with is_valid_cidr first if they need a usable range.
 */
#include "backend/custom_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <ranges>

#include "base/text.hpp"

namespace qn::backend {
namespace {

// Empty text is refused explicitly, because all_of is true for an empty range.
bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Four '.'-separated parts of 1 to 3 ASCII digits, each at most 255.
std::optional<std::array<unsigned, 4>> parse_octets(std::string_view address) {
  std::array<unsigned, 4> octets{};
  std::size_t count = 0;
  for (const auto part : std::views::split(address, '.')) {
    const std::string_view digits(part.begin(), part.end());
    // The count is tested before the store below, so a fifth part as in "1.2.3.4.5" returns here
    // instead of writing past the array.
    if (count == octets.size() || digits.size() > 3 || !is_digits(digits)) {
      return std::nullopt;
    }
    unsigned value = 0;
    // The result needs no check: one to three digits always parse and give at most 999.
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > 255) {
      return std::nullopt;
    }
    octets[count++] = value;
  }
  if (count != octets.size()) {
    return std::nullopt;
  }
  return octets;
}

// 0 to 32, written as that number's own decimal form ("08" and "+8" are not).
bool is_prefix_length(std::string_view text) {
  // A lone "0" passes, while "08" fails for its leading zero and "100" for its length. Text ending
  // in a bare slash gives an empty prefix and is refused too.
  if (!is_digits(text) || text.size() > 2 || (text.size() > 1 && text[0] == '0')) {
    return false;
  }
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value <= 32;
}

bool label_is_valid(std::string_view label) {
  return !label.empty() && label.front() != '-' && label.back() != '-';
}

}  // namespace

bool is_valid_domain(std::string_view text) {
  const std::string_view domain = trim_white_space(text);
  const std::size_t length = code_point_count(domain);
  if (length < 1 || length > 253 || domain.find_first_of(" /:") != std::string_view::npos) {
    return false;
  }
  const bool wildcard = domain.starts_with("*.");
  // The wildcard is cut off first, so any '*' left in the name is misplaced, as in "a.*.com".
  const std::string_view name = wildcard ? domain.substr(2) : domain;
  if (name.empty() || name.find('*') != std::string_view::npos) {
    return false;
  }
  std::size_t labels = 0;
  // Splitting keeps empty parts, so "a..com" and the trailing dot of "a.com." each give an empty
  // label and are refused.
  for (const auto part : std::views::split(name, '.')) {
    if (!label_is_valid(std::string_view(part.begin(), part.end()))) {
      return false;
    }
    ++labels;
  }
  // "*.com" passes with one label after the wildcard, but "com" alone does not.
  return labels >= (wildcard ? 1U : 2U);
}

bool is_valid_cidr(std::string_view text) {
  const std::string_view cidr = trim_white_space(text);
  if (cidr.empty()) {
    return false;
  }
  const auto slash = cidr.find('/');
  if (slash != std::string_view::npos && !is_prefix_length(cidr.substr(slash + 1))) {
    return false;
  }
  // Without a slash the position is npos, and substr then takes the whole text as the address.
  return parse_octets(cidr.substr(0, slash)).has_value();
}

std::string normalize_cidr(std::string_view text) {
  const std::string_view cidr = trim_white_space(text);
  if (cidr.empty()) {
    return {};
  }
  const auto slash = cidr.find('/');
  const std::string_view address = cidr.substr(0, slash);
  // The prefix keeps its slash, so both cases can be appended directly to the address.
  const std::string_view prefix = slash == std::string_view::npos ? "/32" : cidr.substr(slash);
  if (const auto octets = parse_octets(address)) {
    return fmt::format("{}.{}.{}.{}{}", (*octets)[0], (*octets)[1], (*octets)[2], (*octets)[3],
                       prefix);
  }
  return fmt::format("{}{}", address, prefix);
}

}  // namespace qn::backend
