#include "running_hash.hpp"

#include <cstdlib>

namespace qn::proto::test {

RunningSha256::RunningSha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
    std::abort();  // out of memory: nothing a test can go on with
  }
}

void RunningSha256::update(ByteSpan bytes) {
  EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

Bytes RunningSha256::finish() {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_.get(), out.data(), &len);
  out.resize(len);
  return out;
}

}  // namespace qn::proto::test
