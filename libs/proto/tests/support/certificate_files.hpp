#pragma once

// PEM files of a certificate and its key, for servers that read them from disk
// (openssl s_server, v2ray).

#include <openssl/evp.h>

#include <filesystem>
#include <string_view>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace qn::proto::test {

struct CertificateFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// `der` and `key` as <name>.crt and <name>.key inside `dir`.
Result<CertificateFiles> write_certificate_files(const std::filesystem::path& dir,
                                                 std::string_view name, ByteSpan der,
                                                 EVP_PKEY* key);

}  // namespace qn::proto::test
