#pragma once

// Small text helpers: Unicode White_Space trimming and splitting, strict hexadecimal
// and Base64,
// Unicode lower-casing and the debug-style quoting that reaches logs and the wire.

#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"

namespace qn {

// True for the 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t c);
// Removes leading and trailing White_Space characters of a UTF-8 text.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);
// The words of a UTF-8 text, separated by runs of White_Space.
std::vector<std::string_view> split_white_space(std::string_view text);

// Pairs of hexadecimal digits (either case); odd length or any other character fails.
std::optional<Bytes> decode_hex(std::string_view text);
std::string encode_hex(std::span<const std::uint8_t> bytes);

// RFC 4648 standard alphabet with padding required; non-zero trailing bits fail.
std::optional<Bytes> decode_base64(std::string_view text);
std::string encode_base64(std::span<const std::uint8_t> bytes);
// RFC 4648 URL-safe alphabet ("-" and "_"), without padding.
std::string encode_base64url(std::span<const std::uint8_t> bytes);

// Full Unicode lower-casing of a UTF-8 text.
std::string to_lower(std::string_view text);

// Only A-Z (a-z) change; every other byte stays as it is.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Same length and equal bytes once A-Z are folded to a-z.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// True when the text is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view text);
// The code points of a UTF-8 text: every byte that does not continue a sequence.
std::size_t code_point_count(std::string_view text);
// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t c);

// The first `count` code points of a UTF-8 text (the whole text when it has fewer);
// an invalid byte counts as one.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// Decodes UTF-8, replacing each invalid sequence by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// "text" in double quotes with \" \\ \n \r \t \0 and \u{..} escapes.
std::string debug_str(std::string_view text);
// None, or Some("text").
std::string debug_option(const std::optional<std::string>& value);
// None, or Some(12).
template <std::integral T>
std::string debug_option(const std::optional<T>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace qn
