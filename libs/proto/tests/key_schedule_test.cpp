/*
 * Checks the TLS 1.3 key schedule against published vectors and against itself. The flow runs from
 * shared secret and transcript hash to handshake keys, then from the handshake secret to
 * application keys, with Finished data derived from a traffic secret. The remaining tests tie the
 * functions that take raw transcript bytes to those that take a ready hash, and check the output
 * lengths for each suite.
 */
#include "proto/tls/key_schedule.hpp"

#include <gtest/gtest.h>

#include "support/hex.hpp"

namespace qn::proto {
namespace {

using test::hex;
using test::to_hex;

// RFC 8448 section 3, the simple 1-RTT handshake with TLS_AES_128_GCM_SHA256.
TEST(KeySchedule, Rfc8448SimpleHandshake) {
  const auto ks = KeySchedule::for_suite(0x1301).value();
  const Bytes shared = hex("8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d");
  // Hash of ClientHello and ServerHello.
  const Bytes hello_hash = hex("860c06edc07858ee8e78f0e7428c58edd6b43f2ca3e6e95f02ed063cf0e1cad8");
  // Hash of ClientHello through the server Finished.
  const Bytes server_fin_hash =
      hex("9608102a0f1ccc6db6250b7b7e417b1a000eaada3daae4777a7686c9ff83df13");

  // The derive_ functions expect a finished hash, not messages. Passing the transcript itself here
  // would give different keys.
  const HandshakeKeys hs = ks.derive_handshake(shared, hello_hash);
  EXPECT_EQ(to_hex(hs.handshake_secret),
            "1dc826e93606aa6fdc0aadc12f741b01046aa6b99f691ed221a9f0ca043fbeac");
  EXPECT_EQ(to_hex(hs.client_traffic_secret),
            "b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21");
  EXPECT_EQ(to_hex(hs.client_key), "dbfaa693d1762c5b666af5d950258d01");
  EXPECT_EQ(to_hex(hs.client_iv), "5bd3c71b836e0b76bb73265f");
  EXPECT_EQ(to_hex(hs.server_key), "3fce516009c21727d0f2e4e86ee403bc");
  EXPECT_EQ(to_hex(hs.server_iv), "5d313eb2671276ee13000b30");

  // This step gives the master secret. It is checked alone so that a mismatch in the application
  // keys below can be placed either before or after it.
  EXPECT_EQ(to_hex(derive_secret(ks, hs.handshake_secret)),
            "18df06843d13a08bf2a449844c5f8a478001bc4d4c627984d5a41da8d0402919");
  // Application keys depend on the transcript through the server Finished, so they cannot be
  // derived with hello_hash, which ends at ServerHello.
  const ApplicationKeys app = ks.derive_application(hs.handshake_secret, server_fin_hash);
  EXPECT_EQ(to_hex(app.client_key), "17422dda596ed5d9acd890e3c63f5051");
  EXPECT_EQ(to_hex(app.client_iv), "5b78923dee08579033e523d9");
  EXPECT_EQ(to_hex(app.server_key), "9f02283b6c9c07efc26bb9f2ac92e356");
  EXPECT_EQ(to_hex(app.server_iv), "cf782b88dd83549aadf1e984");

  // The server application traffic secret, one step down.
  const auto master = derive_secret(ks, hs.handshake_secret);
  EXPECT_EQ(to_hex(hkdf_expand_label(ks, master, "s ap traffic", server_fin_hash, 32)),
            "a11af9f05531f856ad47116b45a950328204b4f44bfb6b3a4b4f1f3fcb631643");

  // The client's traffic secret with the hash through the server Finished gives the verify data of
  // the client's own Finished message.
  EXPECT_EQ(to_hex(ks.derive_finished(hs.client_traffic_secret, server_fin_hash)),
            "a8ec436d677634ae525ac1fcebe11a039ec17694fac6e98527b642f2edd5ce61");
}

TEST(KeySchedule, ByteFormsHashTheTranscript) {
  const Bytes shared(32, 0x42);
  // Two tiny handshake messages, each a type byte, a three-byte length of 4 and four body bytes.
  // They are hashed whole, headers included.
  const Bytes transcript = hex("0100000401020304 0200000405060708");
  for (std::uint16_t suite : {0x1301, 0x1302}) {
    SCOPED_TRACE(suite);
    const auto ks = KeySchedule::for_suite(suite).value();
    // The hash follows the suite, so the same transcript gives a 32-byte digest for 0x1301 and a
    // 48-byte one for 0x1302.
    const Bytes th = digest(ks.hash, transcript);
    const auto hs = ks.handshake_keys(shared, transcript);
    EXPECT_EQ(hs.client_key, ks.derive_handshake(shared, th).client_key);
    EXPECT_EQ(ks.application_keys(hs.handshake_secret, transcript).server_key,
              ks.derive_application(hs.handshake_secret, th).server_key);
    EXPECT_EQ(ks.finished_verify_data(hs.client_traffic_secret, transcript),
              ks.derive_finished(hs.client_traffic_secret, th));
  }
}

TEST(KeySchedule, SuiteSetsLengths) {
  struct Case {
    std::uint16_t suite;
    std::size_t key_len;
    std::size_t hash_len;
  };
  // Key length and hash length vary separately: 0x1302 has 32-byte keys but 48-byte secrets, so
  // code that sizes one from the other fails here.
  for (const auto& c : {Case{0x1301, 16, 32}, Case{0x1302, 32, 48}}) {
    SCOPED_TRACE(c.suite);
    const auto ks = KeySchedule::for_suite(c.suite).value();
    EXPECT_EQ(ks.suite, c.suite);
    EXPECT_EQ(ks.key_len, c.key_len);
    const auto hs = ks.handshake_keys(Bytes(32, 1), as_bytes("transcript"));
    EXPECT_EQ(hs.handshake_secret.size(), c.hash_len);
    EXPECT_EQ(hs.client_traffic_secret.size(), c.hash_len);
    EXPECT_EQ(hs.client_key.size(), c.key_len);
    EXPECT_EQ(hs.server_key.size(), c.key_len);
    // The two directions must not share a key, and the application keys below must differ from the
    // handshake ones.
    EXPECT_NE(hs.client_key, hs.server_key);
    const auto app = ks.application_keys(hs.handshake_secret, as_bytes("transcript"));
    EXPECT_EQ(app.client_key.size(), c.key_len);
    EXPECT_EQ(app.server_key.size(), c.key_len);
    EXPECT_NE(app.client_key, hs.client_key);
    // An empty transcript is valid input; the result is still one full hash long.
    EXPECT_EQ(ks.finished_verify_data(hs.client_traffic_secret, {}).size(), c.hash_len);
    EXPECT_TRUE(AeadKey::create(app.client_key));
  }
  const auto bad = KeySchedule::for_suite(0x1303);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unsupported cipher suite 0x1303");
}

}  // namespace
}  // namespace qn::proto
