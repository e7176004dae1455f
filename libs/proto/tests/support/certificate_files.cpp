/*
 * Converts a DER certificate to PEM and writes it with its private key to two files in a given
 * directory. The certificate is parsed before either file is opened, so bad DER creates nothing,
 * but a failure on the key leaves the certificate file behind.
 */
#include "certificate_files.hpp"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace qn::proto::test {
namespace {

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};

}  // namespace

Result<CertificateFiles> write_certificate_files(const std::filesystem::path& dir,
                                                 std::string_view name, ByteSpan der,
                                                 EVP_PKEY* key) {
  CertificateFiles files{dir / fmt::format("{}.crt", name), dir / fmt::format("{}.key", name)};
  // d2i_X509 advances the pointer it is given, hence the copy.
  const unsigned char* p = der.data();
  std::unique_ptr<X509, X509Deleter> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) {
    return io_other("certificate DER does not parse");
  }
  std::unique_ptr<BIO, BioDeleter> cert_out(BIO_new_file(files.certificate.c_str(), "w"));
  if (!cert_out || PEM_write_bio_X509(cert_out.get(), cert.get()) != 1) {
    return io_other(fmt::format("write {}", files.certificate.string()));
  }
  std::unique_ptr<BIO, BioDeleter> key_out(BIO_new_file(files.key.c_str(), "w"));
  // A null cipher writes the key unencrypted, so it can be read without a passphrase. The caller
  // keeps ownership of key.
  if (!key_out ||
      PEM_write_bio_PrivateKey(key_out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return io_other(fmt::format("write {}", files.key.string()));
  }
  return files;
}

}  // namespace qn::proto::test
