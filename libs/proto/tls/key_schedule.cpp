/*
 * Turns a shared secret and a handshake transcript into record keys, IVs and Finished data through
 * a chain of HKDF extracts and labelled expands. derive_handshake starts the chain, and the
 * handshake secret it returns is what derive_application needs next; the client traffic secret
 * beside it is a key for derive_finished. The handshake_keys, application_keys and
 * finished_verify_data variants hash a raw transcript first and then take the same path. The
 * object holds only the suite's parameters, so the caller carries the secrets from stage to stage.
 */
#include "proto/tls/key_schedule.hpp"

#include <algorithm>
#include <cassert>

namespace qn::proto {
namespace {

// The copy is bounded by the size of `b`, so `b` must be exactly kNonceLen bytes, the length
// traffic_keys asks for.
Nonce to_nonce(const SecretBytes& b) {
  assert(b.size() == kNonceLen);
  Nonce n{};
  std::copy(b.begin(), b.end(), n.begin());
  return n;
}

// Derive-Secret(secret, "derived", "") of RFC 8446 section 7.1.
SecretBytes derived_salt(const KeySchedule& ks, ByteSpan secret) {
  // The context is the digest of zero bytes, a full hash-length value. An empty context would
  // encode differently and change every later secret.
  return hkdf_expand_label(ks, secret, "derived", digest(ks.hash, {}), hash_len(ks.hash));
}

}  // namespace

ProtoResult<KeySchedule> KeySchedule::for_suite(std::uint16_t suite) {
  switch (suite) {
    case kTlsAes128GcmSha256:
      // The suite fixes both sizes: here 16-byte keys and 32-byte secrets, in the next case
      // 32-byte keys and 48-byte secrets.
      return KeySchedule{16, suite, HashKind::Sha256};
    case kTlsAes256GcmSha384:
      return KeySchedule{32, suite, HashKind::Sha384};
    default:
      return std::unexpected(ProtoError{proto_error::UnsupportedCipher{suite}});
  }
}

SecretBytes hkdf_expand_label(const KeySchedule& ks, ByteSpan secret, std::string_view label,
                              ByteSpan context, std::size_t length) {
  // struct { uint16 length; opaque label<7..255>; opaque context<0..255>; } HkdfLabel;
  Bytes info;
  // The label length counts the 6-byte prefix too. For "key", no context and length 16, the bytes
  // are 00 10, 09, "tls13 key", 00: 2 + 1 + 6 + 3 + 1 = 13.
  info.reserve(2 + 1 + 6 + label.size() + 1 + context.size());
  ByteWriter w(info);
  w.u16(static_cast<std::uint16_t>(length));
  w.u8(static_cast<std::uint8_t>(6 + label.size()));
  w.bytes("tls13 ");
  w.bytes(label);
  w.u8(static_cast<std::uint8_t>(context.size()));
  w.bytes(context);
  return hkdf_expand(ks.hash, secret, info, length);
}

SecretBytes derive_secret(const KeySchedule& ks, ByteSpan secret) {
  // This stage has no new key material, so a hash-length block of zeros takes its place.
  const Bytes zeros(hash_len(ks.hash), 0);
  return hkdf_extract(ks.hash, derived_salt(ks, secret), zeros);
}

TrafficKeys traffic_keys(const KeySchedule& ks, ByteSpan traffic_secret) {
  return {hkdf_expand_label(ks, traffic_secret, "key", {}, ks.key_len),
          to_nonce(hkdf_expand_label(ks, traffic_secret, "iv", {}, kNonceLen))};
}

HandshakeKeys KeySchedule::derive_handshake(ByteSpan shared_secret,
                                            ByteSpan transcript_hash) const {
  const std::size_t len = hash_len(hash);
  const Bytes zeros(len, 0);
  // No PSK: the early secret extracts zeros under a zero salt.
  const SecretBytes early = hkdf_extract(hash, zeros, zeros);
  // The previous stage enters as the salt and the shared secret as the key material; swapped, they
  // would give keys the peer does not have.
  SecretBytes handshake_secret = hkdf_extract(hash, derived_salt(*this, early), shared_secret);
  SecretBytes client =
      hkdf_expand_label(*this, handshake_secret, "c hs traffic", transcript_hash, len);
  const SecretBytes server =
      hkdf_expand_label(*this, handshake_secret, "s hs traffic", transcript_hash, len);
  TrafficKeys c = traffic_keys(*this, client);
  TrafficKeys s = traffic_keys(*this, server);
  // The moves come last because the secrets are still inputs to the expansions above.
  return {std::move(handshake_secret),
          std::move(c.key),
          std::move(s.key),
          std::move(client),
          c.iv,
          s.iv};
}

HandshakeKeys KeySchedule::handshake_keys(ByteSpan shared_secret, ByteSpan transcript) const {
  return derive_handshake(shared_secret, digest(hash, transcript));
}

ApplicationKeys KeySchedule::derive_application(ByteSpan handshake_secret,
                                                ByteSpan transcript_hash) const {
  const std::size_t len = hash_len(hash);
  const SecretBytes master = derive_secret(*this, handshake_secret);
  TrafficKeys c =
      traffic_keys(*this, hkdf_expand_label(*this, master, "c ap traffic", transcript_hash, len));
  TrafficKeys s =
      traffic_keys(*this, hkdf_expand_label(*this, master, "s ap traffic", transcript_hash, len));
  return {std::move(c.key), std::move(s.key), c.iv, s.iv};
}

ApplicationKeys KeySchedule::application_keys(ByteSpan handshake_secret,
                                              ByteSpan transcript) const {
  return derive_application(handshake_secret, digest(hash, transcript));
}

SecretBytes KeySchedule::derive_finished(ByteSpan traffic_secret, ByteSpan transcript_hash) const {
  // The transcript is left out of this expansion and enters only through the HMAC below.
  const SecretBytes finished_key =
      hkdf_expand_label(*this, traffic_secret, "finished", {}, hash_len(hash));
  return hmac(hash, finished_key, transcript_hash);
}

SecretBytes KeySchedule::finished_verify_data(ByteSpan traffic_secret, ByteSpan transcript) const {
  return derive_finished(traffic_secret, digest(hash, transcript));
}

}  // namespace qn::proto
