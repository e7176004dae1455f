// The node's side of the handshake, after a fixed ClientHello. The input's first
// part is the node's first bytes, fed in its cuts. Once they give a ServerHello,
// mode 1 seals the rest of the input as the node's encrypted flight under the
// handshake keys (so the certificate and Finished are reached); mode 0 feeds the
// rest raw.

#include <array>

#include "base/random.hpp"
#include "proto/crypto/x25519.hpp"
#include "proto/tls/client_handshake.hpp"
#include "proto/tls/record.hpp"
#include "support/fuzz.hpp"

namespace {

using qn::Bytes;
using qn::proto::ClientHandshake;

qn::proto::RealityConfig config(bool verify_certificate) {
  qn::proto::RealityConfig c;
  c.server_name = "www.example.com";
  c.short_id = {0x01, 0x23, 0x45, 0x67};
  const std::array<std::uint8_t, 32> node_secret{7};
  c.public_key = qn::proto::x25519_public_key(node_secret);
  c.verify_certificate = verify_certificate;
  return c;
}

// Feeds `bytes` in the input's cuts; false once the handshake failed or finished.
bool feed(ClientHandshake& hs, qn::ByteSpan bytes, qn::fuzz::Input& cuts, bool& done) {
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), cuts.u16() % 4096 + 1);
    Bytes out;
    const auto r = hs.feed(bytes.first(n), out);
    bytes = bytes.subspan(n);
    if (!r) {
      (void)r.error().text();
      return false;
    }
    if (*r) {
      // The change_cipher_spec and the sealed Finished.
      QN_FUZZ_CHECK(out.size() > 6);
      done = true;
      return false;
    }
    QN_FUZZ_CHECK(out.empty());
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qn::fuzz::Input in(data, size);
  const std::uint8_t mode = in.u8();
  qn::FixedRandom random(Bytes{0x5a, 0x17, 0x93});
  Bytes hello;
  auto hs = ClientHandshake::start(config(mode & 2), random, 1'700'000'000, hello);
  QN_FUZZ_CHECK(hs.has_value());

  bool done = false;
  const qn::ByteSpan first = in.take(in.u16() % 2048);
  bool going = feed(*hs, first, in, done);
  if (going && (mode & 1) && hs->handshake_keys_for_test()) {
    const auto& keys = *hs->handshake_keys_for_test();
    auto key = qn::proto::AeadKey::create(keys.server_key);
    QN_FUZZ_CHECK(key.has_value());
    for (std::uint64_t seq = 0; going && seq < 8 && !in.empty(); ++seq) {
      const qn::ByteSpan content = in.take(in.u16() % 16385);
      Bytes record(qn::proto::sealed_record_len(content.size()));
      QN_FUZZ_CHECK(qn::proto::seal_record(content, qn::proto::kContentHandshake, *key,
                                           keys.server_iv, seq, record)
                        .has_value());
      going = feed(*hs, record, in, done);
    }
  } else if (going) {
    going = feed(*hs, in.rest(), in, done);
  }
  if (done) {
    (void)std::move(*hs).finish();
  } else if (going) {
    (void)hs->closed_error().text();
  }
  return 0;
}
