/*
 * Builds a TLS ClientHello whose cipher suites, extensions and their order follow a chosen browser
 * family. A fingerprint is resolved to a Profile, each entry in its extension list is encoded to
 * bytes, the list may be shuffled and padded, and the message is assembled around it. Variable
 * choices, such as GREASE values, the shuffle and the filler in the ECH extension, are taken from
 * the 32 hello random bytes, so the same inputs give the same message. The small list and
 * extension encoders at the end supply the length-prefixed pieces.
 */
#include "proto/tls/client_hello.hpp"

#include <cassert>
#include <utility>

#include "proto/crypto/hash.hpp"
#include "proto/crypto/p256.hpp"

namespace qn::proto {
namespace {

constexpr std::uint16_t kGroupP256 = 0x0017;
constexpr std::uint16_t kExtPadding = 0x0015;

// The message's lengths are bounded by the callers' inputs (a server name of at
// most 253 bytes), so a block never overflows its length field.
template <class Content>
void put_block(ByteWriter& w, std::size_t len_size, Content&& content) {
  // Where assert is compiled out, r has no other use, hence maybe_unused.
  [[maybe_unused]] const auto r = w.block(len_size, std::forward<Content>(content));
  assert(r && "ClientHello lengths fit their fields");
}

// Wire form is type, two-byte length, data: type 0x0017 with no data gives 00 17 00 00.
Bytes extension(std::uint16_t type, ByteSpan data) {
  Bytes out;
  ByteWriter w(out);
  w.u16(type);
  put_block(w, 2, data);
  return out;
}

// RFC 8701 GREASE: 0x0A0A, 0x1A1A, ... 0xFAFA, picked by the low nibble of b.
std::uint16_t grease(std::uint8_t b) {
  // For b = 0x13 the low nibble is 3, so 0x0A0A + 0x3030 = 0x3A3A; nibble 15 gives 0xFAFA, so the
  // sum stays within 16 bits.
  return static_cast<std::uint16_t>(0x0A0A + 0x1010 * (b & 15));
}

// Labels for build_extension(), not wire numbers. The order sent is that of Profile::extensions,
// so the order here has no effect.
enum class Ext {
  FirstGrease,
  ServerName,
  ExtendedMasterSecret,
  RenegotiationInfo,
  SupportedGroups,
  EcPointFormats,
  SessionTicket,
  Alpn,
  StatusRequest,
  SignatureAlgorithms,
  SignedCertificateTimestamp,
  KeyShare,
  PskKeyExchangeModes,
  SupportedVersions,
  CompressCertificate,
  ApplicationSettings,
  DelegatedCredentials,
  RecordSizeLimit,
  EncryptedClientHello,
  LastGrease,
};

// The lists are written in the order they stand, with GREASE values already filled in.
// compress_algorithm and the ech fields matter only when the matching extension is in the list.
struct Profile {
  std::vector<std::uint16_t> ciphers;
  std::vector<std::uint16_t> groups;
  std::vector<std::uint16_t> signature_algorithms;
  std::vector<std::uint16_t> versions;
  std::vector<Ext> extensions;
  std::uint16_t compress_algorithm = 0;
  bool p256_share = false;  // Firefox: x25519 then P-256, no GREASE share
  std::uint16_t ech_aead = 0x0001;
  std::size_t ech_payload_len = 0;
  bool shuffle = false;
  bool pad = true;
};

Fingerprint resolve(Fingerprint fp, const HelloRandom& r) {
  if (fp != Fingerprint::Random) {
    return fp;
  }
  // Relies on the enum values 0 to 4 being concrete fingerprints: r[0] = 13 gives 3. The result
  // must never be Random, because profile_of() would turn that into Chrome.
  return static_cast<Fingerprint>(r[0] % 5);
}

// Each GREASE slot has its own random byte: r[24] for ciphers, r[26] for groups, r[28] for
// versions, and r[25] and r[29] for the two extensions.
Profile chromium(const HelloRandom& r, bool edge) {
  using E = Ext;
  Profile p;
  p.ciphers = {grease(r[24]), 0x1301, 0x1302, 0x1303, 0xC02B, 0xC02F, 0xC02C, 0xC030,
               0xCCA9,        0xCCA8, 0xC013, 0xC014, 0x009C, 0x009D, 0x002F, 0x0035};
  p.groups = {grease(r[26]), kGroupX25519, 0x0017, 0x0018};
  p.signature_algorithms = {0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601};
  p.versions = {grease(r[28]), 0x0304, 0x0303};
  p.extensions = {E::FirstGrease,
                  E::ServerName,
                  E::ExtendedMasterSecret,
                  E::RenegotiationInfo,
                  E::SupportedGroups,
                  E::EcPointFormats,
                  E::SessionTicket,
                  E::Alpn,
                  E::StatusRequest,
                  E::SignatureAlgorithms,
                  E::SignedCertificateTimestamp,
                  E::KeyShare,
                  E::PskKeyExchangeModes,
                  E::SupportedVersions,
                  E::CompressCertificate,
                  E::ApplicationSettings,
                  E::EncryptedClientHello,
                  E::LastGrease};
  p.compress_algorithm = 0x0002;  // brotli
  if (edge) {
    // Edge keeps the listed order and sends no ECH, so its payload length can stay 0.
    std::erase(p.extensions, E::EncryptedClientHello);
  } else {
    static constexpr std::size_t kPayloadLens[] = {144, 176, 208, 240};
    // The two low bits pick the length: r[30] = 0x0E gives index 2, so 208 bytes.
    p.ech_payload_len = kPayloadLens[r[30] & 3];
    p.shuffle = true;
  }
  return p;
}

// Safari and iOS share the first seven suites, the groups and the signature algorithms. The order
// is fixed, with neither a session ticket nor an ECH extension.
Profile apple(const HelloRandom& r, bool ios) {
  using E = Ext;
  Profile p;
  p.ciphers = {grease(r[24]), 0x1301, 0x1302, 0x1303, 0xC02C, 0xC02B, 0xCCA9};
  if (ios) {
    // Compared with the other branch, iOS also offers the six CBC suites with SHA-256 or SHA-384:
    // C024, C023, C028, C027, 003D and 003C.
    p.ciphers.insert(p.ciphers.end(), {0xC030, 0xC02F, 0xCCA8, 0xC024, 0xC023, 0xC00A, 0xC009,
                                       0xC028, 0xC027, 0xC014, 0xC013, 0x009D, 0x009C, 0x003D,
                                       0x003C, 0x0035, 0x002F, 0xC008, 0xC012, 0x000A});
  } else {
    p.ciphers.insert(p.ciphers.end(), {0xC030, 0xC02F, 0xCCA8, 0xC00A, 0xC009, 0xC014, 0xC013,
                                       0x009D, 0x009C, 0x0035, 0x002F, 0xC008, 0xC012, 0x000A});
  }
  p.groups = {grease(r[26]), kGroupX25519, 0x0017, 0x0018, 0x0019};
  // 0x0805 twice, as Safari sends it.
  p.signature_algorithms = {0x0403, 0x0804, 0x0401, 0x0503, 0x0203, 0x0805,
                            0x0805, 0x0501, 0x0806, 0x0601, 0x0201};
  p.versions = {grease(r[28]), 0x0304, 0x0303, 0x0302, 0x0301};
  p.extensions = {E::FirstGrease,
                  E::ServerName,
                  E::ExtendedMasterSecret,
                  E::RenegotiationInfo,
                  E::SupportedGroups,
                  E::EcPointFormats,
                  E::Alpn,
                  E::StatusRequest,
                  E::SignatureAlgorithms,
                  E::SignedCertificateTimestamp,
                  E::KeyShare,
                  E::PskKeyExchangeModes,
                  E::SupportedVersions,
                  E::CompressCertificate,
                  E::LastGrease};
  p.compress_algorithm = 0x0001;  // zlib
  if (ios) {
    std::erase(p.extensions, E::CompressCertificate);
  }
  return p;
}

// No list here holds a GREASE value, and the extension order is fixed.
Profile firefox(const HelloRandom& r) {
  using E = Ext;
  Profile p;
  p.ciphers = {0x1301, 0x1303, 0x1302, 0xC02B, 0xC02F, 0xCCA9, 0xCCA8, 0xC02C, 0xC030,
               0xC00A, 0xC009, 0xC013, 0xC014, 0x009C, 0x009D, 0x002F, 0x0035};
  p.groups = {kGroupX25519, 0x0017, 0x0018, 0x0019, 0x0100, 0x0101};
  p.signature_algorithms = {0x0403, 0x0503, 0x0603, 0x0804, 0x0805, 0x0806,
                            0x0401, 0x0501, 0x0601, 0x0203, 0x0201};
  p.versions = {0x0304, 0x0303};
  p.extensions = {E::ServerName,
                  E::ExtendedMasterSecret,
                  E::RenegotiationInfo,
                  E::SupportedGroups,
                  E::EcPointFormats,
                  E::SessionTicket,
                  E::Alpn,
                  E::StatusRequest,
                  E::DelegatedCredentials,
                  E::KeyShare,
                  E::SupportedVersions,
                  E::SignatureAlgorithms,
                  E::PskKeyExchangeModes,
                  E::RecordSizeLimit,
                  E::EncryptedClientHello};
  p.p256_share = true;
  // The low bit of r[30] chooses between ChaCha20-Poly1305 (3) and AES-128-GCM (1).
  p.ech_aead = (r[30] & 1) != 0 ? 0x0003 : 0x0001;
  p.ech_payload_len = 239;
  p.pad = false;
  return p;
}

Profile profile_of(Fingerprint fp, const HelloRandom& r) {
  switch (fp) {
    case Fingerprint::Firefox:
      return firefox(r);
    case Fingerprint::Safari:
      return apple(r, false);
    case Fingerprint::Ios:
      return apple(r, true);
    case Fingerprint::Edge:
      return chromium(r, true);
    case Fingerprint::Chrome:
    case Fingerprint::Random:
      break;  // resolved before
  }
  return chromium(r, false);
}

// Holds only references and views, so it must not outlive the arguments of build_client_hello().
struct Inputs {
  const HelloRandom& random;
  std::string_view server_name;
  std::span<const std::uint8_t, 32> public_key;
  std::span<const std::string> alpn;
};

Bytes build_extension(Ext e, const Profile& p, const Inputs& in) {
  const auto& r = in.random;
  switch (e) {
    case Ext::FirstGrease:
      return extension(grease(r[25]), {});
    case Ext::LastGrease: {
      std::uint16_t last = grease(r[29]);
      // TLS forbids two extensions of the same type. If r[25] = 0x1F and r[29] = 0x2F, both give
      // 0xFAFA; adding 1 makes the second 0x30, which gives 0x0A0A. The cast wraps 0xFF + 1 to 0,
      // so the next value always differs.
      if (last == grease(r[25])) {
        last = grease(static_cast<std::uint8_t>(r[29] + 1));
      }
      return extension(last, {});
    }
    case Ext::ServerName:
      return server_name_extension(in.server_name);
    case Ext::ExtendedMasterSecret:
      return extension(0x0017, {});
    case Ext::RenegotiationInfo:
      return extension(0xFF01, Bytes{0x00});
    case Ext::SupportedGroups:
      return extension(0x000A, u16_list(p.groups));
    case Ext::EcPointFormats:
      return extension(0x000B, Bytes{0x01, 0x00});
    case Ext::SessionTicket:
      return extension(0x0023, {});
    case Ext::Alpn:
      return extension(0x0010, alpn_list(in.alpn));
    // OCSP, no responder ids, no request extensions.
    case Ext::StatusRequest:
      // Status type 1 is OCSP; the two zero lengths that follow stand for the empty lists.
      return extension(0x0005, Bytes{0x01, 0x00, 0x00, 0x00, 0x00});
    case Ext::SignatureAlgorithms:
      return extension(0x000D, u16_list(p.signature_algorithms));
    case Ext::SignedCertificateTimestamp:
      return extension(0x0012, {});
    case Ext::KeyShare:
      if (p.p256_share) {
        // The P-256 share comes from the hello random, and no private key for it is kept here; the
        // handshake computes its secret from X25519 alone.
        return key_share_extension(kGroupX25519, in.public_key, kGroupP256, p256_key_share(r));
      }
      // Uses r[26] like the group list, because a key share may only name a group that is also
      // offered in supported_groups. The GREASE share is a single zero byte.
      return key_share_extension(grease(r[26]), Bytes{0x00}, kGroupX25519, in.public_key);
    case Ext::PskKeyExchangeModes:
      return extension(0x002D, Bytes{0x01, 0x01});  // psk_dhe_ke
    case Ext::SupportedVersions:
      // The version list has a one-byte length, unlike the two-byte lists of groups and signature
      // algorithms.
      return extension(0x002B, u8_length_list(p.versions));
    case Ext::CompressCertificate:
      return compress_certificate_extension(p.compress_algorithm);
    case Ext::ApplicationSettings:
      return application_settings_extension();
    case Ext::DelegatedCredentials: {
      static constexpr std::uint16_t kSchemes[] = {0x0403, 0x0503, 0x0603, 0x0203};
      return extension(0x0022, u16_list(kSchemes));
    }
    case Ext::RecordSizeLimit:
      return extension(0x001C, Bytes{0x40, 0x01});  // 16 385
    case Ext::EncryptedClientHello:
      return ech_grease_extension(r, p.ech_aead, p.ech_payload_len);
  }
  assert(false && "every Ext is handled");
  return {};
}

bool is_movable(const Bytes& ext) {
  if (ext.size() < 2) {
    return true;
  }
  // Looks at the encoded type in the first two bytes: GREASE types have A as the low nibble of
  // both, such as 0x3A3A.
  const bool grease_type = (ext[0] & 0x0F) == 0x0A && (ext[1] & 0x0F) == 0x0A;
  return !grease_type && load_be16(ext.data()) != kExtPadding;
}

// Chrome's order varies per connection; here it follows from r[24..31] through a
// 64-bit LCG (Knuth's MMIX constants), with the GREASE entries left in place.
void shuffle(std::vector<Bytes>& exts, const HelloRandom& r) {
  // Positions in exts, not the extensions themselves, so that swaps go only between movable slots
  // and the GREASE entries keep their places.
  std::vector<std::size_t> movable;
  for (std::size_t i = 0; i < exts.size(); ++i) {
    if (is_movable(exts[i])) {
      movable.push_back(i);
    }
  }
  std::uint64_t s = 0;
  for (int k = 7; k >= 0; --k) {
    // Little-endian load: r[31] ends up as the top byte and r[24] as the lowest.
    s = s << 8 | r[24 + k];
  }
  // Fisher-Yates from the back: each step settles slot n - 1 with a pick among the first n.
  // Chrome's 18 extensions include 2 GREASE entries, so 16 are movable and 15 steps run.
  for (std::size_t n = movable.size(); n >= 2; --n) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // Takes the top 31 bits, since the low bits of such a generator repeat with short periods. A
    // pick of 35 with n = 16 is then reduced to 3.
    std::size_t j = static_cast<std::size_t>(s >> 33);
    if (j >= n) {
      j %= n;
    }
    const std::size_t i = n - 1;
    if (i != j) {
      std::swap(exts[movable[i]], exts[movable[j]]);
    }
  }
}

const std::vector<std::string>& default_alpn() {
  // Static, because Inputs keeps a span of these strings after the function has returned.
  static const std::vector<std::string> names{"h2", "http/1.1"};
  return names;
}

}  // namespace

Bytes build_client_hello(Fingerprint fingerprint, const HelloRandom& random, ByteSpan session_id,
                         std::string_view server_name, std::span<const std::uint8_t, 32> public_key,
                         const std::optional<std::vector<std::string>>& alpn) {
  const Profile p = profile_of(resolve(fingerprint, random), random);
  // Both branches are const references to the same vector type, so no temporary is made and the
  // span points at the caller's list or the static one. A list that is given but empty is sent
  // empty; the default applies only to nullopt.
  const Inputs in{random, server_name, public_key, alpn ? *alpn : default_alpn()};

  std::vector<Bytes> exts;
  exts.reserve(p.extensions.size() + 1);
  for (Ext e : p.extensions) {
    exts.push_back(build_extension(e, p, in));
  }
  if (p.shuffle) {
    shuffle(exts, random);
  }

  // Version, random, session id, suites, compression methods, extensions length.
  std::size_t body_len = 2 + 32 + 1 + session_id.size() + 2 + 2 * p.ciphers.size() + 2 + 2;
  // body_len has to match what is written into the message below; a field added there but not here
  // would give the wrong padding.
  for (const auto& e : exts) {
    body_len += e.size();
  }
  // Pad a body of 252..504 bytes to 508 (a 512-byte message), as Chrome and Safari
  // do to step around servers that stall on hellos of 256 to 511 bytes.
  if (p.pad && body_len >= 252 && body_len <= 504) {
    // The extension's own 4 header bytes count too: a body of 300 gets 204 zeros, and 300 + 4 +
    // 204 = 508. At 504 the padding is just the empty header. It is added after the shuffle, so it
    // is always last.
    exts.push_back(extension(kExtPadding, Bytes(504 - body_len, 0)));
  }

  Bytes msg;
  msg.reserve(4 + 512);
  ByteWriter w(msg);
  w.u8(0x01);  // client_hello
  put_block(w, 3, [&](ByteWriter& b) {
    // The legacy version field stays at TLS 1.2; TLS 1.3 is offered through supported_versions.
    b.u16(0x0303);
    b.bytes(random);
    put_block(b, 1, session_id);
    put_block(b, 2, u16_values(p.ciphers));
    b.u8(0x01);  // one compression method: null
    b.u8(0x00);
    put_block(b, 2, [&](ByteWriter& x) {
      for (const auto& e : exts) {
        x.bytes(e);
      }
    });
  });
  return msg;
}

// Concatenates SHA-256(seed, label, counter) blocks and cuts the result to n: 239 bytes take 8
// blocks, 256 bytes, of which 17 are dropped. Different labels give unrelated bytes from one seed.
// The counter is one byte, so output past 256 blocks (8192 bytes) would repeat.
Bytes seeded_bytes(ByteSpan seed, std::string_view label, std::size_t n) {
  Bytes out;
  Bytes input(seed.begin(), seed.end());
  const auto l = as_bytes(label);
  input.insert(input.end(), l.begin(), l.end());
  input.push_back(0);
  for (std::uint8_t c = 0; out.size() < n; ++c) {
    input.back() = c;
    const Bytes block = digest(HashKind::Sha256, input);
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(n);
  return out;
}

// Puts the 5-byte record header in front: handshake type 0x16, legacy version 0x0301 and the
// length. A 512-byte message starts with 16 03 01 02 00.
Bytes client_hello_record(ByteSpan message) {
  Bytes out;
  out.reserve(5 + message.size());
  ByteWriter w(out);
  w.u8(0x16);
  w.u16(0x0301);
  put_block(w, 2, message);
  return out;
}

// Each name has a one-byte length, and the whole list a two-byte one: h2 and http/1.1 take 1 + 2 +
// 1 + 8 = 12 bytes, so the list starts with 00 0c 02.
Bytes alpn_list(std::span<const std::string> names) {
  Bytes out;
  ByteWriter w(out);
  put_block(w, 2, [&](ByteWriter& b) {
    for (const auto& name : names) {
      put_block(b, 1, as_bytes(name));
    }
  });
  return out;
}

// Big-endian values without a length, so that callers can choose the width of the prefix.
Bytes u16_values(std::span<const std::uint16_t> values) {
  Bytes out;
  out.reserve(2 * values.size());
  ByteWriter w(out);
  for (auto v : values) {
    w.u16(v);
  }
  return out;
}

// The prefix counts bytes, not values: one value 0x0403 becomes 00 02 04 03.
Bytes u16_list(std::span<const std::uint16_t> values) {
  Bytes out;
  ByteWriter w(out);
  put_block(w, 2, u16_values(values));
  return out;
}

// 0x0304 and 0x0303 become 04 03 04 03 03. The one-byte prefix limits the list to 127 values.
Bytes u8_length_list(std::span<const std::uint16_t> values) {
  Bytes out;
  ByteWriter w(out);
  put_block(w, 1, u16_values(values));
  return out;
}

// For example.com the name takes 11 bytes and its entry 1 + 2 + 11 = 14, so the data is 00 0e 00
// 00 0b and the name, 16 bytes in all.
Bytes server_name_extension(std::string_view name) {
  Bytes data;
  ByteWriter w(data);
  put_block(w, 2, [&](ByteWriter& list) {
    list.u8(0);  // host_name
    put_block(list, 2, as_bytes(name));
  });
  return extension(0x0000, data);
}

// Shares are written in argument order. A one-byte GREASE share and a 32-byte X25519 key give a
// list of 5 + 36 = 41 bytes.
Bytes key_share_extension(std::uint16_t group1, ByteSpan key1, std::uint16_t group2,
                          ByteSpan key2) {
  Bytes data;
  ByteWriter w(data);
  put_block(w, 2, [&](ByteWriter& list) {
    list.u16(group1);
    put_block(list, 2, key1);
    list.u16(group2);
    put_block(list, 2, key2);
  });
  return extension(0x0033, data);
}

// A list with one algorithm: brotli (2) is encoded as 02 00 02.
Bytes compress_certificate_extension(std::uint16_t algorithm) {
  const std::uint16_t algorithms[] = {algorithm};
  return extension(0x001B, u8_length_list(algorithms));
}

Bytes application_settings_extension() {
  // Always h2 alone, whatever ALPN list the caller passed.
  static const std::string kH2[] = {"h2"};
  return extension(0x4469, alpn_list(kH2));
}

// Has the layout of an encrypted ClientHello, but the config id, key and payload are hash output,
// and nothing is encrypted. The data takes 42 bytes plus the payload, so 281 for a payload of 239.
Bytes ech_grease_extension(const HelloRandom& random, std::uint16_t aead_id,
                           std::size_t payload_len) {
  Bytes data;
  ByteWriter w(data);
  w.u8(0x00);     // outer ClientHello
  w.u16(0x0001);  // HKDF-SHA256
  w.u16(aead_id);
  w.bytes(seeded_bytes(random, "ech-config", 1));
  // 32 bytes, the length of an X25519 public key.
  put_block(w, 2, seeded_bytes(random, "ech-enc", 32));
  put_block(w, 2, seeded_bytes(random, "ech-payload", payload_len));
  return extension(0xFE0D, data);
}

}  // namespace qn::proto
