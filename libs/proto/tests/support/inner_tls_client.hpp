#pragma once

// The application end of an inner TLS 1.3 session carried by the proxied
// stream, as a relay carries an application's TLS: a libssl client on memory
// BIOs whose output goes out through VisionWriter::write and whose input is what
// VisionReader::read delivers. One thread drives it; `upload` and `download` may
// run at the same time on it.

#include <openssl/ssl.h>

#include <asio/awaitable.hpp>
#include <memory>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "proto/vless/client.hpp"

namespace qn::proto::test {

class InnerTlsClient {
 public:
  InnerTlsClient();
  InnerTlsClient(const InnerTlsClient&) = delete;
  InnerTlsClient& operator=(const InnerTlsClient&) = delete;

  // The ClientHello: the application's first bytes, the first data of the
  // proxied stream.
  Result<Bytes> client_hello();
  // The rest of the handshake, up to the server's session ticket: the ticket is
  // the server's first application-data record, and nothing else follows it until
  // the client sends.
  asio::awaitable<Result<void>> finish_handshake(ProxyStream& stream);
  // `n` random bytes to the server; their SHA-256.
  asio::awaitable<Result<Bytes>> upload(VisionWriter& writer, std::size_t n);
  // `n` bytes from the server; their SHA-256.
  asio::awaitable<Result<Bytes>> download(VisionReader& reader, std::size_t n);
  // close_notify and the end of sending; then the server's close_notify and the
  // end of the stream.
  asio::awaitable<Result<void>> close(ProxyStream& stream);

 private:
  Bytes take_output();
  asio::awaitable<Result<void>> flush(VisionWriter& writer);
  asio::awaitable<Result<void>> feed(VisionReader& reader);
  static int on_ticket(SSL* ssl, SSL_SESSION* session);

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
  bool ticket_seen_ = false;
};

}  // namespace qn::proto::test
