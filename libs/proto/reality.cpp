#include "proto/reality.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cassert>

#include "proto/crypto/aead.hpp"
#include "proto/crypto/hash.hpp"
#include "proto/crypto/x25519.hpp"
#include "proto/tls/record.hpp"

namespace qn::proto {
namespace {

constexpr std::uint8_t kClientVersion[] = {26, 1, 18};
constexpr std::uint16_t kExtKeyShare = 0x0033;
// OID 1.3.101.112 (Ed25519, RFC 8410) then the header of a 33-byte BIT STRING
// with no unused bits: the subject public key.
constexpr std::uint8_t kEd25519KeyPrefix[] = {0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
// A 65-byte BIT STRING with no unused bits: the 64-byte signature value.
constexpr std::uint8_t kSignaturePrefix[] = {0x03, 0x41, 0x00};

bool is_server_hello(const RecordView& rec) {
  return rec.type() == kContentHandshake && !rec.body().empty() &&
         rec.body()[0] == kHandshakeServerHello;
}

// The ServerHello record among leading handshake records; none at the first record
// of another type or the first incomplete one.
std::optional<ByteSpan> leading_server_hello(ByteSpan data) {
  for (std::size_t at = 0; data.size() - at > kRecordHeaderLen;) {
    const auto rec = RecordView::complete(data.subspan(at));
    if (!rec || rec->type() != kContentHandshake) {
      return std::nullopt;
    }
    if (is_server_hello(*rec)) {
      return rec->body();
    }
    at += rec->size();
  }
  return std::nullopt;
}

}  // namespace

ProtoResult<RealityHello> reality_client_hello(const RealityConfig& config,
                                               const HelloRandom& random,
                                               std::span<const std::uint8_t, 32> secret,
                                               std::uint32_t unix_time) {
  assert(config.short_id.size() <= 8 && "the node settings reject longer short ids");
  const X25519Key public_key = x25519_public_key(secret);
  const auto shared = x25519_shared(secret, config.public_key);
  if (!shared) {
    return std::unexpected(shared.error());
  }

  const ByteSpan r(random);
  const SecretBytes prk = hkdf_extract(HashKind::Sha256, r.first(20), *shared);
  const SecretBytes key = hkdf_expand(HashKind::Sha256, prk, as_bytes("REALITY"), 32);
  RealityHello hello;
  std::copy(key.begin(), key.end(), hello.auth_key.begin());

  // Client version, 0, the time, the short id padded with zeros.
  std::array<std::uint8_t, 16> plaintext{};
  std::copy(std::begin(kClientVersion), std::end(kClientVersion), plaintext.begin());
  store_be32(&plaintext[4], unix_time);
  std::copy(config.short_id.begin(), config.short_id.end(), plaintext.begin() + 8);

  // The whole hello with a zero session id is the associated data of the id itself.
  const std::array<std::uint8_t, 32> zero_id{};
  const Bytes unsealed =
      build_client_hello(config.fingerprint, random, zero_id, config.server_name, public_key);
  Nonce nonce;
  std::copy(r.begin() + 20, r.end(), nonce.begin());
  const auto sealed = from_aead(aead_seal(hello.auth_key, nonce, plaintext, unsealed));
  if (!sealed) {
    return std::unexpected(sealed.error());
  }
  assert(sealed->size() == hello.session_id.size());
  std::copy(sealed->begin(), sealed->end(), hello.session_id.begin());

  hello.record = client_hello_record(build_client_hello(
      config.fingerprint, random, hello.session_id, config.server_name, public_key));
  return hello;
}

bool find_server_hello(ByteSpan data) { return leading_server_hello(data).has_value(); }

std::optional<ServerHelloInfo> parse_server_hello(ByteSpan data) {
  const auto rec = leading_server_hello(data);
  if (!rec) {
    return std::nullopt;
  }
  // RFC 8446 section 4.1.3; offsets within the handshake message: type and length
  // (4), legacy_version (2), random (32), then the session id.
  ByteReader r(*rec);
  if (!r.skip(4 + 2 + 32) || !r.block(1)) {
    return std::nullopt;
  }
  ServerHelloInfo info{};
  const auto suite = r.u16();
  if (!suite || !r.skip(1)) {  // legacy_compression_method
    return std::nullopt;
  }
  info.cipher_suite = *suite;
  auto exts = r.block(2);
  if (!exts || exts->remaining() < 4) {
    return std::nullopt;
  }
  while (exts->remaining() >= 4) {
    const auto type = exts->u16();
    auto ext = exts->block(2);
    if (!ext) {
      return std::nullopt;
    }
    if (type.value() != kExtKeyShare) {
      continue;
    }
    // KeyShareEntry: group, then the key in a 2-byte block.
    const auto group = ext->u16();
    const auto key = ext->block(2);
    if (group && key && *group == kGroupX25519 && key->remaining() == 32) {
      const ByteSpan share = key->rest();
      std::copy(share.begin(), share.end(), info.server_share.begin());
      return info;
    }
  }
  return std::nullopt;
}

ByteSpan server_hello_message(ByteSpan data) {
  for (std::size_t at = 0;;) {
    const auto rec = RecordView::complete(data.subspan(at));
    if (!rec) {
      return {};
    }
    if (is_server_hello(*rec)) {
      return rec->body();
    }
    at += rec->size();
  }
}

bool verify_reality_certificate(ByteSpan certificate, std::span<const std::uint8_t, 32> auth_key) {
  // RFC 8446 section 4.4.2: request context <0..255>, then the list <3 bytes> whose
  // first entry starts with its DER in a 3-byte block.
  ByteReader r(certificate);
  if (!r.block(1) || !r.skip(3)) {
    return false;
  }
  const auto der_len = r.u24();
  if (!der_len || *der_len < sizeof kSignaturePrefix + 64) {
    return false;
  }
  const auto der = r.bytes(*der_len);
  if (!der) {
    return false;
  }
  const auto match = std::search(der->begin(), der->end(), std::begin(kEd25519KeyPrefix),
                                 std::end(kEd25519KeyPrefix));
  if (der->end() - match < static_cast<std::ptrdiff_t>(sizeof kEd25519KeyPrefix + 32)) {
    return false;
  }
  const ByteSpan node_key(match + sizeof kEd25519KeyPrefix, 32);
  const ByteSpan tail = der->last(sizeof kSignaturePrefix + 64);
  if (!std::equal(std::begin(kSignaturePrefix), std::end(kSignaturePrefix), tail.begin())) {
    return false;
  }
  const auto expected = hmac_sha512(auth_key, node_key);
  return CRYPTO_memcmp(tail.data() + sizeof kSignaturePrefix, expected.data(), expected.size()) ==
         0;
}

}  // namespace qn::proto
