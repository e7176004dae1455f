#pragma once

// Small text helpers: Unicode White_Space trimming, strict hexadecimal and Base64,
// Unicode lower-casing and the debug-style quoting that reaches logs and the wire.

#include <fmt/format.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace qn {

// True for the 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t c);
// Removes leading and trailing White_Space characters of a UTF-8 text.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

// Pairs of hexadecimal digits (either case); odd length or any other character fails.
std::optional<Bytes> decode_hex(std::string_view text);
std::string encode_hex(std::span<const std::uint8_t> bytes);

// RFC 4648 standard alphabet with padding required; non-zero trailing bits fail.
std::optional<Bytes> decode_base64(std::string_view text);
std::string encode_base64(std::span<const std::uint8_t> bytes);

// Full Unicode lower-casing of a UTF-8 text.
std::string to_lower(std::string_view text);

// Decodes UTF-8, replacing each invalid sequence by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// "text" in double quotes with \" \\ \n \r \t \0 and \u{..} escapes.
std::string debug_str(std::string_view text);
// None, or Some("text").
std::string debug_option(const std::optional<std::string>& value);
// None, or Some(value) with the value in its usual text form: Some(3), Some(10.0.0.1).
template <class T>
std::string optional_form(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace qn
