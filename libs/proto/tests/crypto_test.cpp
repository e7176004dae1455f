/*
 * Checks the crypto helpers against published test vectors and against their own edge cases: HMAC
 * and HKDF, AES-GCM, x25519 and the P-256 key share. Expected values are hex literals, turned into
 * bytes by hex() and arr() or compared as text through to_hex(). Next to the known answers, the
 * tests hold rules that callers depend on, such as how an empty key or salt is treated, which
 * error a damaged message gives and whether a buffer may be sealed in place. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <string>

#include "proto/crypto/aead.hpp"
#include "proto/crypto/hash.hpp"
#include "proto/crypto/p256.hpp"
#include "proto/crypto/x25519.hpp"
#include "support/hex.hpp"

namespace qn::proto {
namespace {

using test::hex;
using test::to_hex;

// Hex text to a fixed-size array. A wrong length is recorded as a failure, and no more than the
// shorter of the two sizes is copied, so a short text leaves zeros at the end.
template <std::size_t N>
std::array<std::uint8_t, N> arr(std::string_view text) {
  const Bytes b = hex(text);
  std::array<std::uint8_t, N> a{};
  EXPECT_EQ(b.size(), N);
  std::copy_n(b.begin(), std::min(N, b.size()), a.begin());
  return a;
}

TEST(Hmac, Rfc4231AndKeyRules) {
  // 131 bytes are more than the block of any hash used here (64 for SHA-256, 128 for SHA-384 and
  // SHA-512), so each variant has to hash the key first.
  const std::string long_key(131, '\xaa');
  const std::string long_msg = "Test Using Larger Than Block-Size Key - Hash Key First";
  struct Case {
    const char* name;
    std::string key;
    std::string message;
    const char* sha256;
    const char* sha384;
    const char* sha512;
  };
  const Case cases[] = {
      {"rfc4231 case 1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2f"
       "a"
       "9cb6",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea"
       "3"
       "f4e4be9d914eeb61f1702e696c203a126854"},
      {"rfc4231 case 6, key longer than the block", long_key, long_msg,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f"
       "4"
       "4952",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6"
       "a"
       "1e5295e64f73f63f0aec8b915a985d786598"},
      {"empty key", "", "abc", "fd7adb152c05ef80dccf50a1fa4c05d5a3ec6da95575fc312ae7c5d091836351",
       "948f7c5caa500c31d7d4a0f52f3e3da7e33c8a9fe6ef528b8a9ac3e4adc4e24d908e6f40b737510e82354759dc5"
       "e"
       "9f06",
       "29689f6b79a8dd686068c2eeae97fd8769ad3ba65cb5381f838358a8045a358ee3ba1739c689c7805e31734fb60"
       "7"
       "2f87261d1256995370d55725cba00d10bdd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = as_bytes(c.key);
    const auto msg = as_bytes(c.message);
    EXPECT_EQ(to_hex(hmac(HashKind::Sha256, key, msg)), c.sha256);
    EXPECT_EQ(to_hex(hmac(HashKind::Sha384, key, msg)), c.sha384);
    EXPECT_EQ(to_hex(hmac_sha512(key, msg)), c.sha512);
  }
  // The empty key stands for HashLen zero bytes; a long key for its hash.
  for (auto kind : {HashKind::Sha256, HashKind::Sha384}) {
    // HMAC fills a short key with zeros up to the block size, so no key and HashLen zero bytes
    // lead to the same block. A caller may pass either.
    const Bytes zeros(hash_len(kind), 0);
    EXPECT_EQ(hmac(kind, {}, as_bytes("abc")), hmac(kind, zeros, as_bytes("abc")));
    EXPECT_EQ(hmac(kind, as_bytes(long_key), as_bytes(long_msg)),
              hmac(kind, digest(kind, as_bytes(long_key)), as_bytes(long_msg)));
  }
}

TEST(Hkdf, Rfc5869Sha256Cases) {
  // The end is exclusive: range(0xf0, 0xfa) gives the ten bytes 0xf0 to 0xf9.
  auto range = [](int from, int to) {
    Bytes b;
    for (int i = from; i < to; ++i) {
      b.push_back(static_cast<std::uint8_t>(i));
    }
    return b;
  };
  struct Case {
    const char* name;
    Bytes ikm, salt, info;
    std::size_t length;
    const char* prk;
    const char* okm;
  };
  // The lengths make the last block partial: 42 is 32 + 10, and 82 is 32 + 32 + 18, which also
  // shows that each block is chained to the one before.
  const Case cases[] = {
      {"case 1", Bytes(22, 0x0b), range(0, 13), range(0xf0, 0xfa), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 2, three blocks", range(0, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e5"
       "90e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"case 3, empty salt and info",
       Bytes(22, 0x0b),
       {},
       {},
       42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prk = hkdf_extract(HashKind::Sha256, c.salt, c.ikm);
    EXPECT_EQ(to_hex(prk), c.prk);
    // The expand step uses the key just extracted, so a failure in the first check usually brings
    // this one down as well.
    EXPECT_EQ(to_hex(hkdf_expand(HashKind::Sha256, prk, c.info, c.length)), c.okm);
  }
  const Bytes ikm(22, 0x0b);
  for (auto kind : {HashKind::Sha256, HashKind::Sha384}) {
    // The same zero rule seen through HKDF, where the salt is the HMAC key.
    EXPECT_EQ(hkdf_extract(kind, {}, ikm), hkdf_extract(kind, Bytes(hash_len(kind), 0), ikm));
    // A cut keeps the prefix of the longer output.
    const auto full = hkdf_expand(kind, ikm, as_bytes("info"), 48);
    // HKDF does not mix the requested length into its blocks, so a shorter output is the start of
    // a longer one. 48 bytes take two blocks with SHA-256 and exactly one with SHA-384.
    for (std::size_t len : {12u, 16u, 32u, 48u}) {
      const auto okm = hkdf_expand(kind, ikm, as_bytes("info"), len);
      EXPECT_TRUE(std::equal(okm.begin(), okm.end(), full.begin(), full.begin() + len)) << len;
      EXPECT_EQ(okm.size(), len);
    }
  }
}

// McGrew and Viega's GCM test cases 4 (AES-128) and 16 (AES-256), the NIST vectors
// with associated data and a plaintext that ends inside a block.
TEST(Aead, GcmVectorsBothKeySizes) {
  const Bytes k128 = hex("feffe9928665731c6d6a8f9467308308");
  // The 256-bit key of this vector is the 128-bit key written twice.
  Bytes k256 = k128;
  k256.insert(k256.end(), k128.begin(), k128.end());
  const Nonce nonce = arr<12>("cafebabefacedbaddecaf888");
  const Bytes aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  // 60 bytes: three full AES blocks and 12 bytes of a fourth. The sealed form is 76 bytes, with
  // the 16-byte tag at the end.
  const Bytes plain = hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6"
      "b525b16aedf5aa0de657ba637b39");
  struct Case {
    const char* name;
    Bytes key;
    AeadKey::Kind kind;
    const char* sealed;
  };
  const Case cases[] = {
      {"aes-128-gcm", k128, AeadKey::Kind::Aes128Gcm,
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac8"
       "4"
       "aa051ba30b396a0aac973d58e0915bc94fbc3221a5db94fae95ae7121a47"},
      {"aes-256-gcm", k256, AeadKey::Kind::Aes256Gcm,
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10568"
       "28838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key length alone selects the cipher, which is why kind() is checked next.
    auto key = AeadKey::create(c.key);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->kind(), c.kind);
    // The same key seals twice: the context keeps its key and takes a new nonce.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(to_hex(key->seal(nonce, aad, plain).value()), c.sealed);
    }
    // Mind the argument order: aead_seal() takes the plaintext before the associated data, while
    // the seal() method takes it after.
    EXPECT_EQ(to_hex(aead_seal(c.key, nonce, plain, aad).value()), c.sealed);
    const Bytes sealed = hex(c.sealed);
    EXPECT_EQ(key->open(nonce, aad, sealed).value(), plain);

    // Each altered copy differs from the good input in one bit of one part: tag, associated data
    // or nonce. All of them must give the same error, which does not tell the caller which part
    // was wrong.
    Bytes bad_tag = sealed;
    bad_tag.back() ^= 1;
    Bytes bad_aad = aad;
    bad_aad[0] ^= 1;
    Nonce bad_nonce = nonce;
    bad_nonce[11] ^= 1;
    EXPECT_EQ(key->open(nonce, aad, bad_tag).error(), AeadError::open());
    EXPECT_EQ(key->open(nonce, bad_aad, sealed).error(), AeadError::open());
    EXPECT_EQ(key->open(bad_nonce, aad, sealed).error(), AeadError::open());
    // 15 bytes cannot even hold the tag, so there is no ciphertext length to work out; the answer
    // is the same open error.
    EXPECT_EQ(key->open(nonce, aad, ByteSpan(sealed).first(15)).error(), AeadError::open());

    // In place: the output is the input's own memory.
    Bytes buf = plain;
    // The buffer is grown for the tag before any span of it is taken, because resize() may move
    // the memory.
    buf.resize(plain.size() + kTagLen);
    ASSERT_TRUE(key->seal_into(nonce, aad, {ByteSpan(buf).first(plain.size())}, buf));
    EXPECT_EQ(buf, sealed);
    // Opening writes only the first 60 bytes. The old tag stays behind them in the buffer, so the
    // comparison below covers just the plaintext length.
    ASSERT_TRUE(key->open_into(nonce, aad, buf, std::span(buf).first(plain.size())));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buf.begin()));
  }
}

// Covers an empty key, one byte too few for 128 bits, one too many for 256 bits and lengths in
// between. 24 bytes would be a valid AES-192 key, but it is refused here as well.
TEST(Aead, RejectsOtherKeyLengths) {
  for (std::size_t len : {0u, 15u, 20u, 24u, 33u}) {
    SCOPED_TRACE(len);
    const Bytes raw(len, 7);
    // The error carries the length it was given, so the comparison checks that number too.
    EXPECT_EQ(AeadKey::create(raw).error(), AeadError::bad_key_length(len));
    EXPECT_EQ(aead_seal(raw, Nonce{}, as_bytes("x"), {}).error(), AeadError::bad_key_length(len));
  }
  EXPECT_EQ(from_aead(AeadKey::create(Bytes(20, 0))).error().text(), "crypto: bad key length 20");
}

TEST(X25519, Rfc7748Vectors) {
  struct Case {
    const char* name;
    const char* scalar;
    const char* u;
    const char* want;
  };
  // Both scalars have bits set that clamping clears.
  const Case cases[] = {
      {"5.2 first", "a54f4c828768a77796d343651b334a1868cc800ff7302462a754596d7106aaec",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"5.2 second", "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(x25519_shared(arr<32>(c.scalar), arr<32>(c.u)).value()), c.want);
  }

  // k = X25519(k, u), u = the old k, from k = u = 9.
  std::array<std::uint8_t, 32> k{9}, u{9};
  // `next` is computed before `u` takes the old scalar; writing k first would lose the value that
  // u needs. The result is checked after the first round and after the last, so a failure shows
  // whether a single step or the long run is wrong.
  for (int i = 1; i <= 1000; ++i) {
    auto next = x25519_shared(k, u).value();
    u = k;
    std::copy(next.begin(), next.end(), k.begin());
    if (i == 1) {
      EXPECT_EQ(to_hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(to_hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");

  // Public keys use the base point 9 (the RFC 7748 section 6.1 pair).
  EXPECT_EQ(to_hex(x25519_public_key(
                arr<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"))),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST(X25519, LowOrderPeerFails) {
  const auto secret = arr<32>("a54f4c828768a77796d343651b334a1868cc800ff7302462a754596d7106aaec");
  // u = 0 and u = 1 are points of small order: every scalar gives zero.
  for (std::uint8_t u0 : {0, 1}) {
    SCOPED_TRACE(int{u0});
    // Only the first byte is set. The coordinate is little-endian, so this is the number 0 or 1.
    const std::array<std::uint8_t, 32> peer{u0};
    const auto r = x25519_shared(secret, peer);
    // Stops the test here on success, since error() below may be read only when the call failed.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "crypto: x25519 shared secret is zero");
  }
}

// The share must be the same on each call for the same seed, so that a hello can be rebuilt from
// its random alone.
TEST(P256, KeyShareIsADeterministicCurvePoint) {
  Bytes seed(32);
  for (std::size_t i = 0; i < seed.size(); ++i) {
    seed[i] = static_cast<std::uint8_t>(i);
  }
  // Computed independently: SHA-256 reduced mod n, times G, by another library.
  struct Case {
    const char* name;
    Bytes seed;
    const char* want;
  };
  const Case cases[] = {
      {"0..31", seed,
       "044616a1248729e1a050eb9a334d297157da84793c55512674ba4a082e5b52a3b010b634904fbd569c4627dc97"
       "0a30c0b1f35e07294ea2b5a0494b5355a54f0907"},
      {"zeros", Bytes(32, 0),
       "0458d44dbbde7a97437c453d0a947a80b2fa8305eaee79b461544796811be7797fb0693311b4200434115994ae"
       "bd9ae5f34ae3fa8b145997d8e64a22951c0a4c09"},
  };
  // These two are plain C objects, released by hand after the loop. Only EXPECT is used inside the
  // loop: a failing ASSERT would return before the two free calls.
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* point = EC_POINT_new(group);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const P256Point share = p256_key_share(c.seed);
    EXPECT_EQ(share, p256_key_share(c.seed));
    EXPECT_EQ(to_hex(share), c.want);
    // 0x04 marks an uncompressed point: 32 bytes of x and 32 of y follow, 65 bytes in all.
    EXPECT_EQ(share[0], 0x04);
    // Decoding checks that the point lies on the curve.
    EXPECT_EQ(EC_POINT_oct2point(group, point, share.data(), share.size(), nullptr), 1);
  }
  EC_POINT_free(point);
  EC_GROUP_free(group);
}

}  // namespace
}  // namespace qn::proto
