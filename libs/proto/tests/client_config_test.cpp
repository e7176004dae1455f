/*
 * Tests how client settings are read from text: UUIDs, public keys, short ids and fingerprint
 * names one by one, then VlessClientConfig::create, which takes them together. Most tests run a
 * table of rows, with SCOPED_TRACE naming the row that failed. The create test also follows
 * accepted settings into the RealityConfig made from them.
 */
#include "proto/vless/client_config.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "support/counting_uuid.hpp"

namespace qn::proto {
namespace {

constexpr std::string_view kUuid = "00010203-0405-0607-0809-0a0b0c0d0e0f";
// 32 bytes 0x00..0x1f in URL-safe Base64 without padding.
constexpr std::string_view kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

using test::counting_uuid;

// Every accepted spelling must give the same UUID. Dashes are ignored wherever they stand, and 31
// digits pass as if a leading zero had been dropped, but 30 digits do not.
TEST(ClientConfig, UuidForms) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"dashed", std::string(kUuid), true},
      {"bare", "000102030405060708090a0b0c0d0e0f", true},
      {"odd dashes", "-0001-0203040506070809-0a0b0c0d0e0f--", true},
      {"upper case", "000102030405060708090A0B0C0D0E0F", true},
      {"trimmed", " \t000102030405060708090a0b0c0d0e0f\n", true},
      {"31 digits", "00102030405060708090a0b0c0d0e0f", true},
      {"30 digits", "0102030405060708090a0b0c0d0e0f", false},
      {"33 digits", "0000102030405060708090a0b0c0d0e0f", false},
      {"not hex", "0g0102030405060708090a0b0c0d0e0f", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_uuid(c.text);
    // ASSERT leaves the whole test at the first mismatch, so later rows do not run; it also keeps
    // an empty result from being dereferenced below.
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, counting_uuid());
    }
  }
}

// 32 bytes take 43 Base64 characters without padding, 31 take 42 and 33 take 44. The bad-character
// row keeps the length of 43, so only the '!' can make it fail.
TEST(ClientConfig, PublicKeyForms) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"url-safe unpadded", std::string(kKey), true},
      {"standard padded", std::string(kKey) + "=", true},
      {"surrounding white space", "  " + std::string(kKey) + "\n", true},
      // 31 and 33 bytes
      {"31 bytes", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg", false},
      {"33 bytes", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g", false},
      {"bad character", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdH!8", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_public_key(c.text);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ((*got)[0], 0x00);
      EXPECT_EQ((*got)[31], 0x1f);
    }
  }
  // '-' and '_' stand for '+' and '/'.
  std::array<std::uint8_t, 32> high;
  // Three bytes of 0xfb encode as "+/v7", so the text contains both characters that differ between
  // the two alphabets.
  high.fill(0xfb);
  const auto std_text = encode_base64(high);
  std::string url_text = std_text;
  for (auto& ch : url_text) {
    if (ch == '+') ch = '-';
    if (ch == '/') ch = '_';
  }
  // Makes sure the replacement changed something; otherwise the check below would only repeat the
  // standard alphabet.
  ASSERT_NE(std_text, url_text);
  EXPECT_EQ(decode_public_key(url_text), high);
}

// An odd number of digits is read with a zero in front: "abc" becomes 0A BC. Empty text is a valid
// id of no bytes, whereas text that is not hex gives no value.
TEST(ClientConfig, ShortIdForms) {
  EXPECT_EQ(decode_short_id(""), Bytes{});
  EXPECT_EQ(decode_short_id("abc"), (Bytes{0x0A, 0xBC}));
  EXPECT_EQ(decode_short_id(" 0123456789abcdef "),
            (Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}));
  EXPECT_EQ(decode_short_id("xy"), std::nullopt);
}

// Rows with several bad fields fix the order of the checks: UUID, then key, then short id. The 17
// digits of the 9-byte row exceed the limit of 8 bytes once the odd digit is padded.
TEST(ClientConfig, CreateChecksInOrder) {
  struct Case {
    const char* name;
    std::string uuid, key, short_id;
    std::optional<ConfigError> want;
  };
  const std::string uuid(kUuid), key(kKey);
  const Case cases[] = {
      {"good", uuid, key, "abcd", std::nullopt},
      {"bad uuid first", "zz", "zz", "zz", ConfigError::Uuid},
      {"bad key before short id", uuid, "zz", "zz", ConfigError::PublicKey},
      {"short id of 9 bytes", uuid, key, "0123456789abcdef0", ConfigError::ShortId},
      {"short id not hex", uuid, key, "12g4", ConfigError::ShortId},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = VlessClientConfig::create("node.example", 443, c.uuid, "xtls-rprx-vision",
                                       "sni.example", c.key, c.short_id, "firefox");
    // The expectations in the else branch are written for the single good row; another accepted
    // row with different input would need its own values.
    if (c.want) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.want);
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->server, "node.example");
      EXPECT_EQ(r->port, 443);
      EXPECT_EQ(r->uuid, counting_uuid());
      EXPECT_EQ(r->short_id, (Bytes{0xab, 0xcd}));
      EXPECT_EQ(r->fingerprint, Fingerprint::Firefox);
      // create receives no padding and no resolved address, so this line and the next check what
      // it leaves in those fields by itself.
      EXPECT_EQ(r->vision_padding, (std::array<std::uint32_t, 4>{900, 500, 900, 256}));
      EXPECT_FALSE(r->server_ip.has_value());
      const auto reality = RealityConfig::from_client_config(*r);
      EXPECT_EQ(reality.server_name, "sni.example");
      EXPECT_EQ(reality.short_id, r->short_id);
      EXPECT_EQ(reality.public_key, r->public_key);
      EXPECT_TRUE(reality.verify_certificate);
      EXPECT_EQ(reality.fingerprint, Fingerprint::Firefox);
    }
  }
  EXPECT_EQ(config_error_name(ConfigError::PublicKey), "PublicKey");
}

// Unknown names, the empty name and a name with a leading space fall back to Chrome, so nothing is
// trimmed here. Plain names match in any case, but "FIREFOX_120" falls back while "firefox_120"
// does not.
TEST(ClientConfig, FingerprintNames) {
  struct Case {
    const char* name;
    Fingerprint want;
  };
  const Case cases[] = {
      {"", Fingerprint::Chrome},
      {"chrome", Fingerprint::Chrome},
      {"chrome_120", Fingerprint::Chrome},
      {"FireFox", Fingerprint::Firefox},
      {"firefox_120", Fingerprint::Firefox},
      {"FIREFOX_120", Fingerprint::Chrome},
      {"safari_16", Fingerprint::Safari},
      {"SAFARI", Fingerprint::Safari},
      {"ios_14", Fingerprint::Ios},
      {"iOS", Fingerprint::Ios},
      {"edge_106", Fingerprint::Edge},
      {"Edge", Fingerprint::Edge},
      {"random", Fingerprint::Random},
      {"RANDOM", Fingerprint::Random},
      {"opera", Fingerprint::Chrome},
      {" firefox", Fingerprint::Chrome},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_fingerprint(c.name), c.want);
  }
}

}  // namespace
}  // namespace qn::proto
