/*
 * Reads dotted version texts by taking pieces off the front, each converted strictly as a whole.
 * Comparison rests on the parsed triples, while the update code packs three pieces into one
 * number.
 */
#include "backend/version.hpp"

#include <charconv>

namespace qn::backend {

namespace {

std::optional<std::uint32_t> decimal(std::string_view text) {
  std::uint32_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole piece must be digits that fit 32 bits: "", "4x" and "4294967296" all give none.
  if (text.empty() || ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return value;
}

// The next '.'-separated piece of `rest`, which is consumed up to it.
std::string_view next_piece(std::string_view& rest) {
  const auto dot = rest.find('.');
  const auto piece = rest.substr(0, dot);
  // After the last piece the rest is empty, so further calls yield empty pieces, which become 0.
  rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  return piece;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  // A '+' never reaches a piece: the text is cut at the first one.
  std::string_view rest = text.substr(0, text.find_first_of("-+"));
  const auto major = decimal(next_piece(rest));
  if (!major) {
    return std::nullopt;
  }
  const auto minor = decimal(next_piece(rest)).value_or(0);
  const auto patch = decimal(next_piece(rest)).value_or(0);
  return Version{*major, minor, patch};
}

bool version_older(std::string_view a, std::string_view b) {
  const auto left = parse_version(a);
  if (!left) {
    return true;
  }
  const auto right = parse_version(b);
  if (!right) {
    return false;
  }
  // Compares numbers from the left, so 0.4.9 is older than 0.10.0.
  return *left < *right;
}

std::uint32_t parse_app_version(std::string_view text) {
  std::string_view rest = text;
  const auto major = decimal(next_piece(rest)).value_or(0);
  const auto minor = decimal(next_piece(rest)).value_or(0);
  const auto patch = decimal(next_piece(rest)).value_or(0);
  // "1.2.3" gives 10203. No suffix is cut here: in "1.2.3-rc1" the last piece is no number, giving
  // 10200.
  return major * 10000 + minor * 100 + patch;
}

}  // namespace qn::backend
