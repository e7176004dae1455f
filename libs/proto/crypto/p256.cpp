#include "proto/crypto/p256.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "proto/crypto/hash.hpp"
#include "proto/crypto/openssl.hpp"

namespace qn::proto {

P256Point p256_key_share(ByteSpan seed) {
  // The scalar follows from the ClientHello random, which travels in the clear: it
  // is no secret, and only the share's look matters.
  Bytes message(seed.begin(), seed.end());
  const auto label = as_bytes("p256-fingerprint");
  message.insert(message.end(), label.begin(), label.end());
  const Bytes hash = digest(HashKind::Sha256, message);

  const ossl::Group group(ossl::checked(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1),
                                        "EC_GROUP_new_by_curve_name"));
  const ossl::BnCtx bn_ctx(ossl::checked(BN_CTX_new(), "BN_CTX_new"));
  const ossl::Bignum h(
      ossl::checked(BN_bin2bn(hash.data(), static_cast<int>(hash.size()), nullptr), "BN_bin2bn"));
  const ossl::Bignum scalar(ossl::checked(BN_new(), "BN_new"));
  BN_set_flags(scalar.get(), BN_FLG_CONSTTIME);
  // h < 2^256 < 2n, so the reduction is at most one subtraction of n.
  ossl::check(BN_nnmod(scalar.get(), h.get(), EC_GROUP_get0_order(group.get()), bn_ctx.get()) == 1,
              "BN_nnmod");
  if (BN_is_zero(scalar.get())) {
    ossl::check(BN_one(scalar.get()) == 1, "BN_one");
  }
  // libcrypto's generator multiplication for P-256 is constant-time.
  const ossl::Point point(ossl::checked(EC_POINT_new(group.get()), "EC_POINT_new"));
  ossl::check(
      EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, bn_ctx.get()) == 1,
      "EC_POINT_mul");
  P256Point out;
  ossl::check(EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                                 out.data(), out.size(), bn_ctx.get()) == out.size(),
              "EC_POINT_point2oct");
  return out;
}

}  // namespace qn::proto
