#pragma once

// SHA-256 of a byte stream fed in pieces, to compare what one end sent with what
// the other received without keeping either.

#include <openssl/evp.h>

#include <memory>

#include "base/bytes.hpp"

namespace qn::proto::test {

class RunningSha256 {
 public:
  RunningSha256();
  void update(ByteSpan bytes);
  // The digest of everything fed; the object takes nothing more after this.
  Bytes finish();

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

}  // namespace qn::proto::test
