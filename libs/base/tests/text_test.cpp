/*
 * Checks the text helpers on literal inputs: white space, hex and Base64, letter case, lossy
 * UTF-8, prefixes and debug forms. Many cases sit at the edge of a rule, such as a code point just
 * outside a set, a malformed encoding or a byte that is not UTF-8. The tests share no state.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(Text, TrimsEveryWhiteSpaceCodePoint) {
  const char32_t all[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                          0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                          0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : all) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Zero-width space and BOM are not White_Space.
  EXPECT_FALSE(is_white_space(0x200B));
  EXPECT_FALSE(is_white_space(0xFEFF));
  // The trimmed characters take one, two or three bytes in UTF-8, so both ends have to be stepped
  // by code point. The inner space stays.
  EXPECT_EQ(trim_white_space("\u3000\t ab c\u00A0\n\u2029"), "ab c");
  EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_EQ(trim_end_white_space("  x \u0085"), "  x");
  EXPECT_EQ(trim_white_space("\xFF x \xC2"), "\xFF x \xC2");  // invalid bytes stay
}

TEST(Text, SplitsAtRunsOfWhiteSpace) {
  using Words = std::vector<std::string_view>;
  // Two spaces in a row give no empty word between them.
  EXPECT_EQ(split_white_space("GET  /x?a=b\tHTTP/1.1"), (Words{"GET", "/x?a=b", "HTTP/1.1"}));
  EXPECT_EQ(split_white_space("\u3000a\u0085b\u00A0 "), (Words{"a", "b"}));
  EXPECT_EQ(split_white_space("\u200Bx\xFF y"), (Words{"\u200Bx\xFF", "y"}));
  EXPECT_EQ(split_white_space(" \r\n "), Words{});
}

TEST(Text, Hex) {
  EXPECT_EQ(decode_hex("0aBC"), (Bytes{0x0A, 0xBC}));
  EXPECT_EQ(decode_hex(""), Bytes{});
  EXPECT_EQ(decode_hex("abc"), std::nullopt);
  EXPECT_EQ(decode_hex("0g"), std::nullopt);
  // A general number parser would take the sign; here only hex digits count.
  EXPECT_EQ(decode_hex("+1"), std::nullopt);
  EXPECT_EQ(encode_hex(Bytes{0x00, 0xff, 0x10}), "00ff10");
}

TEST(Text, Base64) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  };
  // "Zg==" and "Zh==" share the eight bits of "f". The last digit of the second is 33, 100001 in
  // binary, and leaves 0001 over, so it is refused.
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zh==", std::nullopt},  // non-zero trailing bits
      {"Zm9=", std::nullopt},
      {"Zg", std::nullopt},  // padding required
      {"Z===", std::nullopt},
      {"Zg=a", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      {"Z-8_", std::nullopt},  // URL-safe alphabet is not standard
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = decode_base64(c.in);
    if (!c.want) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.want);
      // Each accepted text must come back unchanged from encoding.
      EXPECT_EQ(encode_base64(*got), c.in);
    }
  }
}

TEST(Text, Base64Url) {
  struct Case {
    std::string in;
    const char* want;
  };
  // No padding is written: one byte gives two characters and two bytes give three.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"\xFB\xFF\xBF", "-_-_"},  // "+/+/" in the standard alphabet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(encode_base64url(as_bytes(c.in)), c.want);
  }
}

TEST(Text, LowerCaseIsUnicode) {
  EXPECT_EQ(to_lower("FireFox"), "firefox");
  EXPECT_EQ(to_lower("ÄÖÜ ПРИВЕТ"), "äöü привет");
}

TEST(Text, AsciiCaseTouchesOnlyAsciiLetters) {
  // U+0130 has a Unicode lower case but must stay, as must @ and [, the neighbours of A and Z.
  EXPECT_EQ(ascii_lower("Example.COM-\u00C4\u0130@[Z]"), "example.com-\u00C4\u0130@[z]");
  EXPECT_EQ(ascii_upper("de-\u00E4\u0131`{a}"), "DE-\u00E4\u0131`{A}");
  EXPECT_TRUE(equals_ignore_ascii_case("Ru", "rU"));
  EXPECT_FALSE(equals_ignore_ascii_case("\u00C4", "\u00E4"));
  EXPECT_FALSE(equals_ignore_ascii_case("ru", "ru "));
  EXPECT_FALSE(equals_ignore_ascii_case("@", "`"));  // neighbours of A and a
}

TEST(Text, Utf8Lossy) {
  const auto lossy = [](std::string_view s) { return utf8_lossy(as_bytes(s)); };
  EXPECT_EQ(lossy("héllo"), "héllo");
  // The literal is split because b is a hex digit and would otherwise join the \xFF escape.
  EXPECT_EQ(lossy("a\xFF"
                  "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(lossy("\xE2\x82"), "\uFFFD");                  // truncated sequence: one mark
  EXPECT_EQ(lossy("\x80\x80"), "\uFFFD\uFFFD");            // stray continuations: one each
  // ED cannot be followed by A0 in UTF-8, so no byte pair forms a valid start and each byte gets
  // its own mark.
  EXPECT_EQ(lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
}

TEST(Text, Utf8PrefixCountsCodePoints) {
  EXPECT_EQ(utf8_prefix("иван", 1), "и");
  EXPECT_EQ(utf8_prefix("a😀b", 2), "a😀");
  EXPECT_EQ(utf8_prefix("ab", 5), "ab");
  EXPECT_EQ(utf8_prefix("ёж", 0), "");
  // \xFF is the first unit and the two-byte letter the second, so z is cut.
  EXPECT_EQ(utf8_prefix("\xFF\xD0\xB8z", 2), "\xFF\xD0\xB8");  // a bad byte counts as one
}

TEST(Text, DebugForms) {
  // A control character without a short escape is written as its hex number in braces.
  EXPECT_EQ(debug_str("a\"b\\c\n\t\r\x01"), R"("a\"b\\c\n\t\r\u{1}")");
  EXPECT_EQ(debug_str("ü"), "\"ü\"");
  EXPECT_EQ(debug_option(std::optional<std::string>()), "None");
  EXPECT_EQ(debug_option(std::string("x y")), "Some(\"x y\")");
}

}  // namespace
}  // namespace qn
