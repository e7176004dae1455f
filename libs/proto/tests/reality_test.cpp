/*
 * Tests the client side of REALITY: building a ClientHello whose session id is sealed for the
 * node, reading the ServerHello, and checking the node's certificate. The hello tests share a
 * fixture with fixed secrets, random and time, so results repeat exactly, and an outside script
 * opens the session id as the node would. The ServerHello and certificate tests build messages
 * byte by byte from small helpers, then damage one part at a time.
 */
#include "proto/reality.hpp"

#include <gtest/gtest.h>

#include "proto/crypto/hash.hpp"
#include "proto/crypto/x25519.hpp"
#include "support/hex.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::proto {
namespace {

using test::cat;
using test::hex;
using test::to_hex;

// Fills the array with start, start + step and so on, wrapping at 256: counting<32>(0x10, 9)
// reaches 0x03 at index 27. The values differ from byte to byte, so a swapped or shifted copy is
// noticed.
template <std::size_t N>
std::array<std::uint8_t, N> counting(std::uint8_t start, std::uint8_t step) {
  std::array<std::uint8_t, N> a;
  for (std::size_t i = 0; i < N; ++i) {
    a[i] = static_cast<std::uint8_t>(start + step * i);
  }
  return a;
}

// Plays both ends: secret_ is the client's x25519 secret, while node_secret_ belongs to the node
// and enters config_ only as its public key. Tests may change config_ freely, as gtest builds a
// new fixture for each test.
class RealityTest : public ::testing::Test {
 protected:
  RealityTest() {
    config_.server_name = "www.example.com";
    config_.short_id = {0xA1, 0xB2, 0xC3};
    config_.public_key = x25519_public_key(node_secret_);
  }

  RealityHello hello(const HelloRandom& random) {
    auto h = reality_client_hello(config_, random, secret_, kTime);
    EXPECT_TRUE(h) << h.error().text();
    return std::move(h).value();
  }

  // Fixed so that the time appears in the sealed plaintext as the known bytes 65a1b2c3.
  static constexpr std::uint32_t kTime = 0x65A1B2C3;
  const HelloRandom random_ = counting<32>(3, 7);
  const std::array<std::uint8_t, 32> secret_ = counting<32>(0x40, 1);
  const std::array<std::uint8_t, 32> node_secret_ = counting<32>(0x90, 3);
  RealityConfig config_;
};

TEST_F(RealityTest, SessionIdOpensAtTheNode) {
  struct Case {
    const char* name;
    Bytes short_id;
    Fingerprint fp;
    // Sixteen bytes in hex: four constant bytes, the four-byte big-endian time, then the short id
    // padded on the right with zeros to eight. A three-byte id therefore gets five zero bytes.
    const char* plaintext;
  };
  const Case cases[] = {
      {"3-byte short id",
       {0xA1, 0xB2, 0xC3},
       Fingerprint::Chrome,
       "1a011200"
       "65a1b2c3"
       "a1b2c30000000000"},
      {"empty short id",
       {},
       Fingerprint::Firefox,
       "1a011200"
       "65a1b2c3"
       "0000000000000000"},
      {"8-byte short id", hex("0102030405060708"), Fingerprint::Random,
       "1a011200"
       "65a1b2c3"
       "0102030405060708"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config_.short_id = c.short_id;
    config_.fingerprint = c.fp;
    const RealityHello h = hello(random_);
    // An independent implementation, acting as the node: its own X25519 with the
    // node's secret and the hello's key share, HKDF, AES-GCM over the hello.
    const auto r = qn::test::run({"/usr/bin/python3",
                                  QN_SOURCE_DIR "/libs/proto/tests/support/reality_open.py",
                                  to_hex(node_secret_), to_hex(h.record)});
    ASSERT_EQ(r.status, 0) << r.output;
    // The script prints the auth key it derived and the plaintext it opened. Matching both proves
    // that the two sides agree on the key as well as on the sealed content.
    EXPECT_EQ(r.output, to_hex(h.auth_key) + " " + c.plaintext + "\n");
  }
  // Fixed inputs, fixed id.
  config_.short_id = {0xA1, 0xB2, 0xC3};
  config_.fingerprint = Fingerprint::Chrome;
  // The hello is authenticated together with the plaintext, so this value also changes when the
  // Chrome hello layout does, not only when the key or nonce derivation changes.
  EXPECT_EQ(to_hex(hello(random_).session_id),
            "3507d75598ebb0f17aabfde36bb2e1e12acd3de4e9389bd6b0c007ee79df934c");
}

TEST_F(RealityTest, SentHelloDiffersFromTheSealedOneOnlyInSessionId) {
  for (auto fp : {Fingerprint::Chrome, Fingerprint::Firefox, Fingerprint::Safari, Fingerprint::Ios,
                  Fingerprint::Edge, Fingerprint::Random}) {
    SCOPED_TRACE(static_cast<int>(fp));
    config_.fingerprint = fp;
    const RealityHello h = hello(random_);
    // Skips the five-byte record header, which build_client_hello does not produce.
    const ByteSpan sent = ByteSpan(h.record).subspan(5);
    // Rebuilt from the same inputs with 32 zero bytes as session id. For Fingerprint::Random this
    // only matches if the choice of layout follows from the inputs and is not drawn anew on each
    // call.
    const Bytes unsealed = build_client_hello(fp, random_, Bytes(32, 0), config_.server_name,
                                              x25519_public_key(secret_));
    ASSERT_EQ(sent.size(), unsealed.size());
    EXPECT_EQ(load_be16(&h.record[3]), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      // The session id sits at offsets 39 to 70: 4 bytes of handshake header, 2 of version, 32 of
      // random and 1 length byte come before it.
      if (i < 39 || i >= 71) {
        ASSERT_EQ(sent[i], unsealed[i]) << "offset " << i;
      }
    }
    EXPECT_TRUE(std::equal(h.session_id.begin(), h.session_id.end(), sent.begin() + 39));
  }
}

TEST_F(RealityTest, RandomFeedsKeyAndNonce) {
  const RealityHello base = hello(random_);
  struct Case {
    const char* name;
    std::size_t byte;
    bool key_changes;
  };
  // The hello random has two uses: bytes 0 to 19 salt the auth key and bytes 20 to 31 form the
  // nonce. The cases flip one bit at both edges of each range, so a boundary moved by one byte is
  // caught.
  for (const auto& c : {Case{"salt byte 0", 0, true}, Case{"salt byte 19", 19, true},
                        Case{"nonce byte 20", 20, false}, Case{"nonce byte 31", 31, false}}) {
    SCOPED_TRACE(c.name);
    HelloRandom r = random_;
    r[c.byte] ^= 0x01;
    const RealityHello h = hello(r);
    EXPECT_EQ(h.auth_key != base.auth_key, c.key_changes);
    // The session id must change in either case, through a new key or through a new nonce.
    EXPECT_NE(h.session_id, base.session_id);
  }
}

// A low-order point gives an all-zero shared secret whatever the client's secret is, so the hello
// is refused with an error instead of being sealed under a predictable key.
TEST_F(RealityTest, LowOrderNodeKeyFails) {
  config_.public_key = {};
  const auto h = reality_client_hello(config_, random_, secret_, kTime);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().text(), "crypto: x25519 shared secret is zero");
}

// ---- ServerHello ----

const std::array<std::uint8_t, 32> kServerShare = counting<32>(0x21, 5);

// Type, two-byte length, data: ext(0x002B, {0x03, 0x04}) gives 002b 0002 0304.
Bytes ext(std::uint16_t type, const Bytes& data) {
  Bytes out;
  ByteWriter w(out);
  w.u16(type);
  (void)w.block(2, data);
  return out;
}

// The key bytes come from the front of kServerShare, so a key_len of 32 gives the share the parser
// must return, and 31 gives one that is a byte too short.
Bytes key_share(std::uint16_t group, std::size_t key_len) {
  Bytes data;
  ByteWriter w(data);
  w.u16(group);
  (void)w.block(
      2, Bytes(kServerShare.begin(), kServerShare.begin() + std::min<std::size_t>(key_len, 32)));
  data.resize(4 + key_len, 0x77);
  return ext(0x0033, data);
}

// The writer appends behind the three bytes already in `out`, which puts the two-byte body length
// at offset 3.
Bytes record(std::uint8_t type, const Bytes& body) {
  Bytes out{type, 0x03, 0x03};
  ByteWriter w(out);
  (void)w.block(2, body);
  return out;
}

// A ServerHello handshake message with the given extension bytes (no block when
// `exts` is absent, as TLS 1.2 allows).
Bytes server_hello(std::uint16_t suite, const std::optional<Bytes>& exts,
                   std::size_t sid_len = 32) {
  // The type byte stands outside the block, because the three-byte length counts only the body
  // that follows it.
  Bytes msg{0x02};
  ByteWriter w(msg);
  (void)w.block(3, [&](ByteWriter& b) {
    b.u16(0x0303);
    b.bytes(Bytes(32, 0xAB));
    (void)b.block(1, Bytes(sid_len, 0xCD));
    b.u16(suite);
    b.u8(0);
    // Absent extensions write nothing at all, while an empty Bytes would still write a length of
    // zero. The two are different inputs to the parser.
    if (exts) {
      (void)b.block(2, *exts);
    }
  });
  return msg;
}

// The three functions answer different questions. find_server_hello tells whether the message has
// arrived, parse_server_hello whether it can be used, and server_hello_message returns its bytes.
// A P-256-only hello is found but does not parse.
TEST(ServerHello, FindAndParse) {
  const Bytes versions = ext(0x002B, {0x03, 0x04});
  const Bytes good = server_hello(0x1302, cat({versions, key_share(0x001D, 32)}));
  const Bytes ccs = record(20, {0x01});
  const Bytes alert = hex("15 0303 0002 0228");
  Bytes incomplete = record(22, good);
  // The record header now announces one byte more than is present, as when the rest is still on
  // its way.
  incomplete.pop_back();
  struct Case {
    const char* name;
    Bytes data;
    bool found;
    std::optional<std::uint16_t> suite;  // parsed with kServerShare
    Bytes message;                       // server_hello_message
  };
  // With an alert or change_cipher_spec in front, finding and parsing both refuse, yet
  // server_hello_message skips that record and still returns the message.
  const Case cases[] = {
      {"x25519 share after supported_versions", cat({record(22, good), ccs}), true, 0x1302, good},
      {"after another handshake record", cat({record(22, {0x0B, 0, 0, 0}), record(22, good)}), true,
       0x1302, good},
      {"empty session id", record(22, server_hello(0x1301, key_share(0x001D, 32), 0)), true, 0x1301,
       server_hello(0x1301, key_share(0x001D, 32), 0)},
      {"second key_share is the x25519 one",
       record(22, server_hello(0x1301, cat({key_share(0x0017, 65), key_share(0x001D, 32)}))), true,
       0x1301, server_hello(0x1301, cat({key_share(0x0017, 65), key_share(0x001D, 32)}))},
      {"alert first", cat({alert, record(22, good)}), false, std::nullopt, good},
      {"change_cipher_spec first", cat({ccs, record(22, good)}), false, std::nullopt, good},
      {"incomplete record", incomplete, false, std::nullopt, {}},
      {"P-256 share only", record(22, server_hello(0x1301, key_share(0x0017, 65))), true,
       std::nullopt, server_hello(0x1301, key_share(0x0017, 65))},
      {"x25519 share of 31 bytes", record(22, server_hello(0x1301, key_share(0x001D, 31))), true,
       std::nullopt, server_hello(0x1301, key_share(0x001D, 31))},
      {"retry request names a group only",
       record(22, server_hello(0x1301, ext(0x0033, {0x00, 0x17}))), true, std::nullopt,
       server_hello(0x1301, ext(0x0033, {0x00, 0x17}))},
      {"TLS 1.2, no extensions", record(22, server_hello(0xC02F, std::nullopt)), true, std::nullopt,
       server_hello(0xC02F, std::nullopt)},
      {"extension block under 4 bytes", record(22, server_hello(0x1301, Bytes{0, 0, 0})), true,
       std::nullopt, server_hello(0x1301, Bytes{0, 0, 0})},
      {"no ServerHello yet", record(22, {0x0B, 0, 0, 0}), false, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_server_hello(c.data), c.found);
    const auto info = parse_server_hello(c.data);
    ASSERT_EQ(info.has_value(), c.suite.has_value());
    if (info) {
      EXPECT_EQ(info->cipher_suite, *c.suite);
      EXPECT_EQ(info->server_share, kServerShare);
    }
    const ByteSpan msg = server_hello_message(c.data);
    // The span is copied into Bytes to compare content. In the good cases it must exclude the
    // record header and any record that follows.
    EXPECT_EQ(Bytes(msg.begin(), msg.end()), c.message);
  }
}

// ---- Certificate ----

const Bytes kEdPrefix = hex("06032B6570032100");

// Describes one certificate to build. The defaults give one that verifies, so a test case changes
// just the field it is about.
struct CertParts {
  std::size_t context_len = 0;
  Bytes before_key = hex("3082 0150 3081 FF A003 0201 02");  // a plausible DER start
  Bytes key = Bytes(32, 0x4B);
  std::optional<Bytes> look_alike_key;  // another key under the same prefix, earlier
  std::optional<Bytes> signed_key;      // the key the HMAC covers; default `key`
  Bytes sign_prefix = hex("034100");
};

// The signature slot at the end of the DER holds an HMAC-SHA512 of the public key under the auth
// key, which only a peer that derived the same auth key can compute. The DER is then wrapped as a
// TLS 1.3 Certificate message: context, list length, entry length, entry, entry extensions.
Bytes certificate_message(const CertParts& p, ByteSpan auth_key) {
  Bytes der = p.before_key;
  if (p.look_alike_key) {
    der.insert(der.end(), kEdPrefix.begin(), kEdPrefix.end());
    der.insert(der.end(), p.look_alike_key->begin(), p.look_alike_key->end());
    der.insert(der.end(), {0x30, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x02});
  }
  der.insert(der.end(), kEdPrefix.begin(), kEdPrefix.end());
  der.insert(der.end(), p.key.begin(), p.key.end());
  der.insert(der.end(), {0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70});  // signatureAlgorithm
  der.insert(der.end(), p.sign_prefix.begin(), p.sign_prefix.end());
  // Without signed_key the HMAC covers the key placed last, even when a look-alike stands ahead of
  // it.
  const auto sig = hmac_sha512(auth_key, p.signed_key.value_or(p.key));
  der.insert(der.end(), sig.begin(), sig.end());

  Bytes m;
  ByteWriter w(m);
  (void)w.block(1, Bytes(p.context_len, 0xC7));
  (void)w.block(3, [&](ByteWriter& list) {
    (void)list.block(3, der);
    list.u16(0);  // entry extensions
  });
  return m;
}

TEST(RealityCertificate, Checks) {
  const auto auth_key = counting<32>(0x10, 9);
  const auto genuine = certificate_message({}, auth_key);
  // from_end counts from 1 at the last byte. The last two bytes are the entry extensions, so 3
  // hits the final signature byte, and 2 + 64 + 3 + 7 + 1 = 77 hits the final key byte.
  auto flip = [](Bytes m, std::size_t from_end) {
    m[m.size() - from_end] ^= 0x01;
    return m;
  };
  CertParts context;
  context.context_len = 3;
  CertParts look_alike_first;
  // The verifier takes the key behind the first matching prefix. The look-alike thus fails when
  // the HMAC covers the later key and passes when it covers the look-alike itself.
  look_alike_first.look_alike_key = Bytes(32, 0x11);
  CertParts look_alike_signed = look_alike_first;
  look_alike_signed.signed_key = Bytes(32, 0x11);
  // A whole entry of 66 bytes: one short of a bare signature.
  Bytes tiny = hex("00 000047 000042 034100");
  // The lengths agree with the content: 0x42 is 66, the 3 prefix bytes plus 63 filler, and the
  // list length 0x47 is 71 = 3 + 66 + 2. Only the size of the entry can cause the refusal.
  tiny.resize(tiny.size() + 63, 0x5A);
  tiny.insert(tiny.end(), {0x00, 0x00});
  CertParts no_key;
  no_key.before_key = {};
  CertParts no_sign_prefix;
  // A signature of 64 bytes has BIT STRING length 0x41, counting the unused-bits byte. 0x42
  // announces one byte more, so the expected prefix is not there.
  no_sign_prefix.sign_prefix = hex("034200");
  const auto wrong_auth = counting<32>(0x11, 9);

  struct Case {
    const char* name;
    Bytes message;
    bool want;
  };
  Bytes truncated = genuine;
  truncated.resize(truncated.size() - 3);  // the DER ends past the message
  // With before_key empty the key prefix opens the DER. Counting back 2 + 64 + 3 + 7 + 32 + 8 =
  // 116 from the end of the 123-byte message lands on index 7, right after the 1 + 3 + 3 length
  // bytes.
  Bytes keyless = certificate_message(no_key, auth_key);
  // Drop the key prefix's OID byte so no Ed25519 key is found.
  keyless[keyless.size() - 2 - 64 - 3 - 7 - 32 - 8] = 0x07;
  const Case cases[] = {
      {"genuine", genuine, true},
      {"request context skipped", certificate_message(context, auth_key), true},
      {"flipped signature bit", flip(genuine, 3), false},
      {"flipped key bit", flip(genuine, 2 + 64 + 3 + 7 + 1), false},
      {"wrong key", certificate_message({}, wrong_auth), false},
      {"look-alike earlier is the one used", certificate_message(look_alike_first, auth_key),
       false},
      {"look-alike earlier, signed", certificate_message(look_alike_signed, auth_key), true},
      {"66-byte entry", tiny, false},
      {"truncated DER", truncated, false},
      {"no Ed25519 key", keyless, false},
      {"signature of another length", certificate_message(no_sign_prefix, auth_key), false},
      {"empty message", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_reality_certificate(c.message, auth_key), c.want);
  }
}

}  // namespace
}  // namespace qn::proto
