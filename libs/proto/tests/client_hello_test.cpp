/*
 * Builds ClientHello messages from fixed randoms and compares the parsed result with literal
 * bytes, so each test is repeatable. build() makes a message and parses it with the test parser,
 * and the tests then look at extension order, GREASE values, key shares, ECH bytes, padding and
 * ALPN. The random drives much of the output: byte 0 picks the profile for Random, bytes 24 to 29
 * supply the GREASE values, and byte 30 shapes the ECH extension. A test that needs one effect
 * therefore sets just those bytes and leaves the others fixed.
 */
#include "proto/tls/client_hello.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "proto/crypto/p256.hpp"
#include "support/hello_parse.hpp"
#include "support/hex.hpp"

namespace qn::proto {
namespace {

using test::is_grease;
using test::parse_client_hello;
using test::ParsedHello;

constexpr std::uint16_t kGrease = 0x0A0A;  // any GREASE value, after normalising

// The bytes 0xC0 to 0xDF all differ, so a share that is shifted, cut or reversed fails the
// comparison.
const std::array<std::uint8_t, 32> kPublicKey = [] {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) {
    k[i] = static_cast<std::uint8_t>(0xC0 + i);
  }
  return k;
}();

HelloRandom random_with(std::initializer_list<std::pair<int, std::uint8_t>> bytes,
                        std::uint8_t fill = 0) {
  HelloRandom r;
  r.fill(fill);
  for (auto [i, v] : bytes) {
    r[static_cast<std::size_t>(i)] = v;
  }
  return r;
}

// A random whose GREASE nibbles all differ: r[24] 1, r[25] 2, r[26] 3, r[28] 5, r[29] 6.
HelloRandom varied_random() {
  HelloRandom r;
  for (std::size_t i = 0; i < r.size(); ++i) {
    r[i] = static_cast<std::uint8_t>(i * 37 + 11);
  }
  // A low nibble n gives the GREASE value 0xnAnA. Byte 24 is for the ciphers, 25 the first
  // extension, 26 the group and its key share, 28 the version and 29 the last extension, so 6 in
  // r[29] becomes 0x6A6A.
  r[24] = 1, r[25] = 2, r[26] = 3, r[28] = 5, r[29] = 6;
  return r;
}

// A message that does not parse records a failure and gives back an empty ParsedHello, so the
// caller's checks on lists run on empty data. Leaving `alpn` at nullopt keeps the profile's own
// protocol list.
ParsedHello build(Fingerprint fp, const HelloRandom& r, std::string_view sni = "example.com",
                  ByteSpan session_id = Bytes(32, 0x5E),
                  const std::optional<std::vector<std::string>>& alpn = std::nullopt) {
  const Bytes msg = build_client_hello(fp, r, session_id, sni, kPublicKey, alpn);
  auto parsed = parse_client_hello(msg);
  EXPECT_TRUE(parsed) << "malformed ClientHello";
  return parsed.value_or(ParsedHello{});
}

// Maps each GREASE type to one value, so a fixed order can be compared whatever the random was.
// Positions and count stay as they were.
std::vector<std::uint16_t> normalised_types(const ParsedHello& h) {
  auto types = h.types();
  for (auto& t : types) {
    if (is_grease(t)) {
      t = kGrease;
    }
  }
  return types;
}

// Pins the exact output of the shuffle, not only its set of entries. Sixteen extensions lie
// between the two GREASE values, so the first index is 15. A different generator step or loop
// direction fails here.
TEST(ClientHello, ChromeOrderFromZeroRandom) {
  const ParsedHello h = build(Fingerprint::Chrome, HelloRandom{});
  // The first LCG step leaves the order alone (j = 15 = i); the rest shuffle.
  const std::vector<std::uint16_t> want = {
      0x0A0A, 0x000A, 0x0005, 0x002B, 0x0033, 0x0010, 0x0017, 0x000D, 0x0000,
      0xFF01, 0x000B, 0x4469, 0x0023, 0x002D, 0x001B, 0x0012, 0xFE0D,
      0x1A1A,  // the last GREASE collides with the first and moves on one step
      0x0015};
  EXPECT_EQ(h.types(), want);
}

TEST(ClientHello, FixedOrdersOfTheOtherProfiles) {
  const std::vector<std::uint16_t> edge = {kGrease, 0x0000, 0x0017, 0xFF01, 0x000A,  0x000B,
                                           0x0023,  0x0010, 0x0005, 0x000D, 0x0012,  0x0033,
                                           0x002D,  0x002B, 0x001B, 0x4469, kGrease, 0x0015};
  const std::vector<std::uint16_t> safari = {kGrease, 0x0000, 0x0017,  0xFF01, 0x000A, 0x000B,
                                             0x0010,  0x0005, 0x000D,  0x0012, 0x0033, 0x002D,
                                             0x002B,  0x001B, kGrease, 0x0015};
  // iOS sends the Safari order without 0x001B; std::erase removes by value and keeps the rest in
  // place.
  std::vector<std::uint16_t> ios = safari;
  std::erase(ios, 0x001B);
  const std::vector<std::uint16_t> firefox = {0x0000, 0x0017, 0xFF01, 0x000A, 0x000B,
                                              0x0023, 0x0010, 0x0005, 0x0022, 0x0033,
                                              0x002B, 0x000D, 0x002D, 0x001C, 0xFE0D};
  struct Case {
    const char* name;
    Fingerprint fp;
    // A reference to one of the vectors above, which outlive the loop.
    const std::vector<std::uint16_t>& want;
  };
  for (const auto& c :
       {Case{"edge, never shuffled", Fingerprint::Edge, edge},
        Case{"safari", Fingerprint::Safari, safari}, Case{"ios", Fingerprint::Ios, ios},
        Case{"firefox, no GREASE, no padding", Fingerprint::Firefox, firefox}}) {
    SCOPED_TRACE(c.name);
    // The random is far from zero, so an order that still equals its literal list shows that these
    // profiles do not shuffle.
    EXPECT_EQ(normalised_types(build(c.fp, varied_random())), c.want);
  }
}

TEST(ClientHello, ChromeShuffleMovesOnlyNonGreaseEntries) {
  const ParsedHello shuffled = build(Fingerprint::Chrome, varied_random());
  auto types = shuffled.types();
  ASSERT_EQ(types.size(), 18u);  // 1,000-odd bytes: no padding
  // The ends stay in place: 2 in r[25] gives 0x2A2A in front, and 6 in r[29] gives 0x6A6A at the
  // back.
  EXPECT_EQ(types.front(), 0x2A2A);
  EXPECT_EQ(types.back(), 0x6A6A);
  std::vector<std::uint16_t> edge = build(Fingerprint::Edge, varied_random()).types();
  // Edge has the same extensions in unshuffled order, apart from its padding and the missing ECH
  // entry. Dropping the one and putting 0xFE0D before the last GREASE value gives the order to
  // compare with.
  edge.pop_back();  // padding
  edge.insert(edge.end() - 1, 0xFE0D);
  // The order is compared before the sorts below destroy it. Then equal sorted lists show that the
  // shuffle lost and repeated nothing.
  EXPECT_NE(types, edge);
  std::sort(types.begin(), types.end());
  std::sort(edge.begin(), edge.end());
  EXPECT_EQ(types, edge);
}

TEST(ClientHello, GreaseValuesFollowTheRandom) {
  // Some bytes have a high nibble set to show that only the low one counts: 0xF4 gives index 4 and
  // so 0x4A4A.
  const HelloRandom r = random_with({{24, 0x01}, {25, 0x03}, {26, 0xF4}, {28, 0x25}, {29, 0x13}});
  for (auto fp : {Fingerprint::Chrome, Fingerprint::Safari, Fingerprint::Edge}) {
    SCOPED_TRACE(static_cast<int>(fp));
    const ParsedHello h = build(fp, r);
    EXPECT_EQ(h.ciphers.front(), 0x1A1A);
    EXPECT_EQ(h.types().front(), 0x3A3A);
    // r[29] gives 0x3A3A as well, so the last GREASE takes index (0x13 + 1) & 15.
    const auto types = h.types();
    // Searched from the back because padding may follow the last GREASE extension.
    EXPECT_EQ(*std::find_if(types.rbegin(), types.rend(), is_grease), 0x4A4A);
    const Bytes& groups = h.find(0x000A)->data;
    // The group list starts after a two-byte length, while the version list below has a one-byte
    // length, hence offsets 2 and 1.
    EXPECT_EQ(load_be16(&groups[2]), 0x4A4A);
    const Bytes& shares = h.find(0x0033)->data;
    // Behind the two-byte list length comes the GREASE share: the same group value as in the
    // groups list, length 1 and a single zero byte.
    EXPECT_EQ(Bytes(shares.begin() + 2, shares.begin() + 7), (Bytes{0x4A, 0x4A, 0x00, 0x01, 0x00}));
    const Bytes& versions = h.find(0x002B)->data;
    EXPECT_EQ(load_be16(&versions[1]), 0x5A5A);
    for (const auto& e : h.extensions) {
      if (is_grease(e.type)) {
        EXPECT_TRUE(e.data.empty());
      }
    }
  }
}

TEST(ClientHello, KeyShares) {
  const HelloRandom r = varied_random();
  Bytes x25519 = {0x00, 0x1D, 0x00, 0x20};
  x25519.insert(x25519.end(), kPublicKey.begin(), kPublicKey.end());

  // The list length 0x29 is 41: 5 bytes for the GREASE share plus 36 for x25519 (4 of header, 32
  // of key).
  Bytes chrome = {0x00, 0x29, 0x3A, 0x3A, 0x00, 0x01, 0x00};
  chrome.insert(chrome.end(), x25519.begin(), x25519.end());
  EXPECT_EQ(build(Fingerprint::Chrome, r).find(0x0033)->data, chrome);

  // The P-256 share depends only on the random, so computing it again here gives the point the
  // builder used.
  const P256Point p256 = p256_key_share(r);
  // 0x69 is 105: 36 bytes for x25519 plus 69 for P-256, which is 4 of header and a 65-byte (0x41)
  // point.
  Bytes firefox = {0x00, 0x69};
  firefox.insert(firefox.end(), x25519.begin(), x25519.end());
  firefox.insert(firefox.end(), {0x00, 0x17, 0x00, 0x41});
  firefox.insert(firefox.end(), p256.begin(), p256.end());
  EXPECT_EQ(build(Fingerprint::Firefox, r).find(0x0033)->data, firefox);
}

// The choice is byte 0 modulo 5, so 7 gives 2 (Safari) and 255 gives 0 (Chrome). Both builds get
// the same random, so equal messages mean that nothing but the profile was chosen.
TEST(ClientHello, RandomPicksAProfileByFirstByte) {
  struct Case {
    std::uint8_t r0;
    Fingerprint want;
  };
  const Case cases[] = {{0, Fingerprint::Chrome},  {1, Fingerprint::Firefox},
                        {2, Fingerprint::Safari},  {3, Fingerprint::Ios},
                        {4, Fingerprint::Edge},    {7, Fingerprint::Safari},
                        {255, Fingerprint::Chrome}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.r0});
    HelloRandom r = varied_random();
    r[0] = c.r0;
    const Bytes sid(32, 1);
    EXPECT_EQ(build_client_hello(Fingerprint::Random, r, sid, "a.example", kPublicKey),
              build_client_hello(c.want, r, sid, "a.example", kPublicKey));
  }
}

// SHA-256(seed | label | c) for c = 0, 1, ..., joined and cut to n bytes, straight
// from OpenSSL: what the ECH GREASE bytes are checked against.
Bytes sha256_counter_stream(ByteSpan seed, std::string_view label, std::size_t n) {
  Bytes out;
  // The one-byte counter would repeat after 256 blocks, or 8192 bytes. The longest stream asked
  // for here is 240 bytes, which takes 8 blocks.
  for (std::uint8_t c = 0; out.size() < n; ++c) {
    Bytes input(seed.begin(), seed.end());
    input.insert(input.end(), label.begin(), label.end());
    input.push_back(c);
    std::uint8_t block[SHA256_DIGEST_LENGTH];
    SHA256(input.data(), input.size(), block);
    out.insert(out.end(), block, block + sizeof block);
  }
  out.resize(n);
  return out;
}

// For Chrome the low two bits of byte 30 fit the payload sizes in steps of 32: 0x05 gives 1, so
// 144 + 32 = 176. For Firefox the payload stays at 239 and the low bit goes with the AEAD id
// instead.
TEST(ClientHello, EchGreaseFollowsTheRandom) {
  struct Case {
    Fingerprint fp;
    std::uint8_t r30;
    std::uint16_t aead;
    std::size_t payload;
  };
  const Case cases[] = {
      {Fingerprint::Chrome, 0x00, 0x0001, 144},  {Fingerprint::Chrome, 0x05, 0x0001, 176},
      {Fingerprint::Chrome, 0x02, 0x0001, 208},  {Fingerprint::Chrome, 0xFF, 0x0001, 240},
      {Fingerprint::Firefox, 0x03, 0x0003, 239}, {Fingerprint::Firefox, 0x02, 0x0001, 239},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.fp) << " r30=" << int{c.r30});
    HelloRandom r = varied_random();
    r[30] = c.r30;
    const ParsedHello h = build(c.fp, r);
    const auto* ech = h.find(0xFE0D);
    ASSERT_NE(ech, nullptr);
    // The extension starts with the outer type 0, the KDF id 0x0001 and the AEAD id. The config
    // id, the length-prefixed key and the length-prefixed payload follow, so the lengths must
    // match the streams added after them.
    Bytes want = {0x00, 0x00, 0x01, static_cast<std::uint8_t>(c.aead >> 8),
                  static_cast<std::uint8_t>(c.aead)};
    const auto append = [&](const Bytes& b) { want.insert(want.end(), b.begin(), b.end()); };
    // Each part has its own label and restarts the counter at 0, so the config id is the first
    // byte of its own stream, not a byte shared with the key.
    append(sha256_counter_stream(r, "ech-config", 1));
    append({0x00, 0x20});
    append(sha256_counter_stream(r, "ech-enc", 32));
    append({static_cast<std::uint8_t>(c.payload >> 8), static_cast<std::uint8_t>(c.payload)});
    append(sha256_counter_stream(r, "ech-payload", c.payload));
    EXPECT_EQ(ech->data, want);
  }
  // A literal value checks seeded_bytes() apart from the helper above. 40 bytes reach into a
  // second block, so the counter step is covered too.
  EXPECT_EQ(test::to_hex(seeded_bytes(Bytes(32, 0), "ech-enc", 40)),
            "a21ab3d84a24e5e493208075797edf9aff5b734934029bc435e067886b72028b172f1ae698221a20");
}

// A body of 252 to 504 bytes is filled to 508, which makes 512 with the 4-byte handshake header.
// The padding extension needs 4 bytes for itself: 488 + 4 + 16 = 508, and at 504 it has no data.
// At 251 and 505 there is none.
TEST(ClientHello, PaddingBoundaries) {
  // The body grows one byte per server-name byte, so a name length hits each L.
  const std::vector<std::string> short_alpn{"h"};
  struct Case {
    const char* name;
    Fingerprint fp;
    // An empty session id and the short ALPN list are what bring Edge down to the lower boundary.
    std::size_t session_id_len;
    std::optional<std::vector<std::string>> alpn;
    std::size_t unpadded;
    std::optional<std::size_t> pad_data;  // bytes inside the padding extension
  };
  const Case cases[] = {
      {"chrome 488", Fingerprint::Chrome, 32, std::nullopt, 488, 16},
      {"chrome 504", Fingerprint::Chrome, 32, std::nullopt, 504, 0},
      {"chrome 505", Fingerprint::Chrome, 32, std::nullopt, 505, std::nullopt},
      {"edge 251", Fingerprint::Edge, 0, short_alpn, 251, std::nullopt},
      {"edge 252", Fingerprint::Edge, 0, short_alpn, 252, 252},
      {"safari 400", Fingerprint::Safari, 32, std::nullopt, 400, 104},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes sid(c.session_id_len, 0x33);
    // The length with a one-letter name, less that letter. The random stays at zero in both
    // builds, so nothing but the name changes the length; with a base of 470, a target of 488
    // would take 18 letters.
    const std::size_t base = build(c.fp, HelloRandom{}, "a", sid, c.alpn).unpadded_len() - 1;
    // Must hold before the subtraction below, which is unsigned and would wrap to a huge name
    // length.
    ASSERT_LT(base, c.unpadded);
    const std::string sni(c.unpadded - base, 'a');
    const ParsedHello h = build(c.fp, HelloRandom{}, sni, sid, c.alpn);
    EXPECT_EQ(h.unpadded_len(), c.unpadded);
    const auto* pad = h.find(0x0015);
    if (!c.pad_data) {
      EXPECT_EQ(pad, nullptr);
      continue;
    }
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(h.types().back(), 0x0015);
    EXPECT_EQ(pad->data, Bytes(*c.pad_data, 0));
    EXPECT_EQ(h.body_len, 508u);
  }
}

TEST(ClientHello, AlpnListAndRecord) {
  // A caller's protocol list replaces only extension 0x0010; 0x4469 still names h2.
  const ParsedHello h = build(Fingerprint::Chrome, varied_random(), "example.com", Bytes(32, 0),
                              std::vector<std::string>{"vless"});
  EXPECT_EQ(h.find(0x0010)->data, (Bytes{0x00, 0x06, 0x05, 'v', 'l', 'e', 's', 's'}));
  EXPECT_EQ(h.find(0x4469)->data, (Bytes{0x00, 0x03, 0x02, 'h', '2'}));
  EXPECT_EQ(build(Fingerprint::Ios, varied_random()).find(0x0010)->data,
            (Bytes{0x00, 0x0C, 0x02, 'h', '2', 0x08, 'h', 't', 't', 'p', '/', '1', '.', '1'}));
  // 0x0E is 14: one byte of name type, two of name length and the 11 letters of the name.
  EXPECT_EQ(h.find(0x0000)->data, (Bytes{0x00, 0x0E, 0x00, 0x00, 0x0B, 'e', 'x', 'a', 'm', 'p', 'l',
                                         'e', '.', 'c', 'o', 'm'}));

  // The record step does not look at the message, so filler bytes will do. 300 is 0x012C, which
  // has to appear in the last two header bytes.
  const Bytes msg(300, 0xAB);
  const Bytes rec = client_hello_record(msg);
  EXPECT_EQ(Bytes(rec.begin(), rec.begin() + 5), (Bytes{0x16, 0x03, 0x01, 0x01, 0x2C}));
  // With both end iterators given, the comparison also fails if the record has extra or missing
  // bytes at its end.
  EXPECT_TRUE(std::equal(msg.begin(), msg.end(), rec.begin() + 5, rec.end()));
}

}  // namespace
}  // namespace qn::proto
