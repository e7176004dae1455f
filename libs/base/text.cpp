/*
 * Converts text between UTF-8, hexadecimal, Base64 and a quoted debug form, and trims, splits and
 * case-folds it. The code that walks code points does so through decode_utf8, which reports a
 * malformed sequence as length 0 and leaves the answer to its caller: validation fails, trimming
 * stops, splitting keeps the byte inside a word, and the lossy and debug forms write U+FFFD.
 * Functions that return string views give slices of their argument, so the caller's buffer must
 * outlive them.
 */
#include "base/text.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace qn {
namespace {

// Decodes one UTF-8 sequence at `s[i]`; returns its length, or 0 when invalid.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this length. It exposes overlong forms: C0 80
    // decodes to 0, which is below 0x80, and is refused at the end.
    len = 2, out = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, out = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, out = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and the loop below must not read past
  // it.
  if (i + len > s.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    out = out << 6 | (b & 0x3F);
  }
  // The lead-byte masks let through values no code point may have: ED A0 80 gives the surrogate
  // 0xD800 and F4 90 80 80 gives 0x110000. By now out has been written, so callers must check the
  // length before using it.
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) {
    return 0;
  }
  return len;
}

// The start of the UTF-8 sequence that ends just before `end`, or npos.
std::size_t last_char_start(std::string_view s, std::size_t end) {
  std::size_t i = end;
  // Four bytes is the longest sequence, so the search goes back no further. The result is only a
  // candidate; the caller must decode it and compare lengths.
  while (i > 0 && end - i < 4) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Length of the maximal prefix at `s[i]` of some valid UTF-8 sequence (at least 1).
std::size_t invalid_sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    // The second byte is restricted after some leads: E0 with less than A0 would be overlong, and
    // ED with more than 9F would be a surrogate.
    lo = b0 == 0xE0 ? 0xA0 : 0x80;
    hi = b0 == 0xED ? 0x9F : 0xBF;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    lo = b0 == 0xF0 ? 0x90 : 0x80;
    hi = b0 == 0xF4 ? 0x8F : 0xBF;
  } else {
    // A stray continuation byte, C0, C1 or anything from F5 up cannot begin a valid sequence, so
    // it stands alone.
    return 1;
  }
  std::size_t k = 1;
  // F0 9F 92 41 stops at 41 and gives 3, so the "A" survives; E0 80 gives 1, because 80 is below
  // the A0 required there.
  while (k < need && i + k < s.size()) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
    if (!ok) {
      break;
    }
    ++k;
  }
  return k;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character's index is its six-bit value; base64_value searches the same string for the reverse
// mapping.
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Groups of three bytes as four characters of `alphabet`; a short last group pads
// with "=" or, without padding, ends early.
std::string base64_with(std::string_view alphabet, bool pad, std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    // The bytes fill 24 bits from the top, and missing ones stay zero. The single byte 0x4D gives
    // 0x4D0000, whose first two six-bit groups are 19 and 16: "TQ==", or "TQ" without padding.
    std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    if (n > 1) v |= std::uint32_t(bytes[i + 1]) << 8;
    if (n > 2) v |= bytes[i + 2];
    out.push_back(alphabet[v >> 18 & 0x3F]);
    out.push_back(alphabet[v >> 12 & 0x3F]);
    if (n > 1) {
      out.push_back(alphabet[v >> 6 & 0x3F]);
    } else if (pad) {
      out.push_back('=');
    }
    if (n > 2) {
      out.push_back(alphabet[v & 0x3F]);
    } else if (pad) {
      out.push_back('=');
    }
  }
  return out;
}

int base64_value(char c) {
  const auto at = kBase64Alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = ascii_lower(c);
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  // ascii_lower is overloaded, so its bare name could not be passed as a projection; the lambda
  // picks the char version.
  const auto fold = [](char c) { return ascii_lower(c); };
  return std::ranges::equal(a, b, {}, fold, fold);
}

// Performs no range check, so the caller must pass a valid code point. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Nothing is decoded, so malformed text is counted too, but differently from utf8_prefix: a stray
// continuation byte adds nothing here and one there.
std::size_t code_point_count(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_valid_utf8(std::string_view text) {
  char32_t c = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = decode_utf8(text, i, c);
    if (len == 0) {
      return false;
    }
    i += len;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_end_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = last_char_start(text, end);
    char32_t c = 0;
    // The decoded length must reach exactly to end. With a space followed by a stray 80, the
    // candidate start is the space, but it decodes to 1 byte where 2 are spanned, so trimming
    // stops.
    if (start == std::string_view::npos || decode_utf8(text, start, c) != end - start ||
        !is_white_space(c)) {
      break;
    }
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t len = decode_utf8(text, begin, c);
    if (len == 0 || !is_white_space(c)) {
      break;
    }
    begin += len;
  }
  return trim_end_white_space(text.substr(begin));
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  // npos means that no word is open; a run of spaces therefore yields no empty words.
  std::size_t word_start = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const std::size_t len = decode_utf8(text, i, c);
    const bool space = len != 0 && is_white_space(c);
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = i;
    }
    i += len == 0 ? 1 : len;
  }
  // A word that touches the end of the text has no space after it to close it.
  if (word_start != std::string_view::npos) {
    words.push_back(text.substr(word_start));
  }
  return words;
}

std::optional<Bytes> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    // hex_value gives -1 for a character that is no digit. "4f" gives 4 and 15, hence 0x4F; empty
    // text gives empty Bytes, not a failure.
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string encode_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::optional<Bytes> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding is accepted only in the last two places of the last group; elsewhere "=" reaches
      // base64_value, which does not find it and fails.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) {  // a digit after '='
        return std::nullopt;
      }
      v[k] = base64_value(c);
      if (v[k] < 0) {
        return std::nullopt;
      }
    }
    // "TQ==" gives 19 and 16, so n is 0x4D0000 and one byte, 4D, comes out. "TR==" gives 0x4D1000,
    // whose leftover bits are not zero, and fails.
    const std::uint32_t n = std::uint32_t(v[0]) << 18 | std::uint32_t(v[1]) << 12 |
                            std::uint32_t(v[2]) << 6 | std::uint32_t(v[3]);
    // The bits that padding leaves over must be zero (RFC 4648, section 3.5).
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) {
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  return base64_with(kBase64Alphabet, true, bytes);
}

std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  return base64_with(kBase64UrlAlphabet, false, bytes);
}

std::string to_lower(std::string_view text) {
  // The root locale keeps the result independent of the user's language, so "I" becomes "i" under
  // Turkish settings too. The length is passed as a 32-bit signed number, which the text's size
  // must fit.
  auto u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  u.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (; count > 0 && end < text.size(); --count) {
    char32_t c = 0;
    // An invalid byte decodes to length 0; counting it as 1 keeps the loop moving.
    end += std::max<std::size_t>(decode_utf8(text, end, c), 1);
  }
  return text.substr(0, end);
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  const std::string_view s = as_text(bytes);
  std::string out;
  // Only a starting size: one invalid byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = 0;
    const std::size_t len = decode_utf8(s, i, c);
    if (len != 0) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    // One U+FFFD per maximal invalid subsequence: a valid lead byte swallows the
    // continuation bytes that could still have completed it.
    out += "\xEF\xBF\xBD";
    i += invalid_sequence_length(s, i);
  }
  return out;
}

std::string debug_str(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t len = decode_utf8(text, i, c);
    if (len == 0) {
      // Every invalid byte gets its own U+FFFD, where utf8_lossy merges them: F0 9F gives two here
      // and one there.
      c = 0xFFFD;
      len = 1;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          append_utf8(out, c);
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string debug_option(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_str(*value) + ")" : "None";
}

}  // namespace qn
