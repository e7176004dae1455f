/*
 * Runs an OpenSSL TLS 1.3 client whose network side is a pair of memory BIOs, so libssl does no
 * socket I/O. Coroutines move the bytes: flush() sends what libssl has produced through a
 * VisionWriter, and feed() hands it one chunk from a VisionReader. The calls go in order:
 * client_hello(), finish_handshake(), any uploads and downloads, then close(). Each step repeats
 * an SSL call until it stops asking for more input.
 */
#include "inner_tls_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "running_hash.hpp"
#include "ssl_failure.hpp"
#include "tests/fixtures/proxy_node/crypto.hpp"

namespace qn::proto::test {
namespace {

namespace node = qn::test::proxy_node;

// Plaintext per write: four full records, about what a relay reads at once.
constexpr std::size_t kWriteSize = 65536;

}  // namespace

InnerTlsClient::InnerTlsClient()
    : ctx_(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free), ssl_(nullptr, &SSL_free) {
  if (!ctx_ || SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_3_VERSION) != 1) {
    std::abort();  // only fails without memory
  }
  // The new-session callback tells when the ticket is in; the session is not kept.
  SSL_CTX_set_session_cache_mode(ctx_.get(),
                                 SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx_.get(), &InnerTlsClient::on_ticket);
  ssl_.reset(SSL_new(ctx_.get()));
  // An empty memory BIO reports "retry" rather than end of file, which is what turns missing input
  // into SSL_ERROR_WANT_READ in the loops below.
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (!ssl_ || in == nullptr || out == nullptr) {
    std::abort();
  }
  // Takes ownership of both BIOs, so they are freed with the SSL object.
  SSL_set_bio(ssl_.get(), in, out);
  SSL_set_connect_state(ssl_.get());
  // on_ticket casts this pointer back, so the object must stay at the same address while the SSL
  // object is in use.
  SSL_set_app_data(ssl_.get(), this);
}

int InnerTlsClient::on_ticket(SSL* ssl, SSL_SESSION* /*session*/) {
  static_cast<InnerTlsClient*>(SSL_get_app_data(ssl))->ticket_seen_ = true;
  return 0;  // libssl frees the session
}

Bytes InnerTlsClient::take_output() {
  BIO* out = SSL_get_wbio(ssl_.get());
  Bytes bytes(BIO_ctrl_pending(out));
  if (!bytes.empty()) {
    BIO_read(out, bytes.data(), static_cast<int>(bytes.size()));
  }
  return bytes;
}

asio::awaitable<Result<void>> InnerTlsClient::flush(VisionWriter& writer) {
  // The local copy lives in the coroutine frame, so the bytes stay valid until the write
  // completes.
  const Bytes out = take_output();
  if (out.empty()) {
    co_return Result<void>{};
  }
  co_return co_await writer.write(out);
}

asio::awaitable<Result<void>> InnerTlsClient::feed(VisionReader& reader) {
  auto chunk = co_await reader.read();
  if (!chunk) {
    co_return std::move(chunk.error());
  }
  // An empty chunk is the end of the stream. Callers feed only while libssl still needs input, so
  // here it is an error.
  if (chunk->empty()) {
    co_return io_other("end of stream inside the inner session");
  }
  BIO_write(SSL_get_rbio(ssl_.get()), chunk->data(), static_cast<int>(chunk->size()));
  co_return Result<void>{};
}

Result<Bytes> InnerTlsClient::client_hello() {
  const int rc = SSL_do_handshake(ssl_.get());
  // With no reply to read yet, WANT_READ is the expected outcome. The hello is returned instead of
  // written, leaving the caller to send it.
  if (rc == 1 || SSL_get_error(ssl_.get(), rc) != SSL_ERROR_WANT_READ) {
    return ssl_failure("ClientHello");
  }
  return take_output();
}

asio::awaitable<Result<void>> InnerTlsClient::finish_handshake(ProxyStream& stream) {
  while (true) {
    const int rc = SSL_do_handshake(ssl_.get());
    // The client's last flight in a write of its own, before any application data.
    if (auto sent = co_await flush(stream.writer); !sent) {
      co_return sent;
    }
    // Tested after the flush, because on success the client's Finished was still waiting in the
    // output BIO.
    if (rc == 1) {
      break;
    }
    if (SSL_get_error(ssl_.get(), rc) != SSL_ERROR_WANT_READ) {
      co_return ssl_failure("handshake");
    }
    if (auto fed = co_await feed(stream.reader); !fed) {
      co_return fed;
    }
  }
  // libssl takes the ticket inside SSL_read, which then wants more.
  std::uint8_t none = 0;
  while (true) {
    const int n = SSL_read(ssl_.get(), &none, 1);
    if (n > 0 || SSL_get_error(ssl_.get(), n) != SSL_ERROR_WANT_READ) {
      co_return io_other("data or an error before the session ticket");
    }
    // SSL_read sets the flag through on_ticket. Reading before feeding finds a ticket that came
    // along with the handshake bytes, where waiting for another chunk could hang.
    if (ticket_seen_) {
      break;
    }
    if (auto fed = co_await feed(stream.reader); !fed) {
      co_return fed;
    }
  }
  co_return Result<void>{};
}

// Sends n random bytes and returns the SHA-256 of the plaintext, to compare with what the far side
// received. For n = 150000 the writes are 65536, 65536 and 18928 bytes, each flushed before the
// next is encrypted.
asio::awaitable<Result<Bytes>> InnerTlsClient::upload(VisionWriter& writer, std::size_t n) {
  RunningSha256 hash;
  Bytes data(kWriteSize);
  for (std::size_t sent = 0; sent < n;) {
    const std::size_t k = std::min(data.size(), n - sent);
    node::random_fill(std::span(data).first(k));
    if (SSL_write(ssl_.get(), data.data(), static_cast<int>(k)) != static_cast<int>(k)) {
      co_return ssl_failure("SSL_write");
    }
    hash.update(ByteSpan(data).first(k));
    sent += k;
    if (auto flushed = co_await flush(writer); !flushed) {
      co_return std::move(flushed.error());
    }
  }
  co_return hash.finish();
}

asio::awaitable<Result<Bytes>> InnerTlsClient::download(VisionReader& reader, std::size_t n) {
  RunningSha256 hash;
  Bytes data(kWriteSize);
  for (std::size_t got = 0; got < n;) {
    // The limit n - got keeps the read from going past the requested length.
    const int k =
        SSL_read(ssl_.get(), data.data(), static_cast<int>(std::min(data.size(), n - got)));
    if (k > 0) {
      hash.update(ByteSpan(data).first(static_cast<std::size_t>(k)));
      got += static_cast<std::size_t>(k);
      // One chunk may hold several records, so libssl is drained before the stream is awaited
      // again. Otherwise the wait could be for bytes that have already arrived.
      continue;
    }
    if (SSL_get_error(ssl_.get(), k) != SSL_ERROR_WANT_READ) {
      co_return ssl_failure(fmt::format("SSL_read after {} of {} bytes", got, n));
    }
    if (auto fed = co_await feed(reader); !fed) {
      co_return std::move(fed.error());
    }
  }
  co_return hash.finish();
}

asio::awaitable<Result<void>> InnerTlsClient::close(ProxyStream& stream) {
  // A result of 0 means our close_notify is written and the peer's has not been seen, so only a
  // negative value is a failure.
  if (SSL_shutdown(ssl_.get()) < 0) {
    co_return ssl_failure("SSL_shutdown");
  }
  if (auto sent = co_await flush(stream.writer); !sent) {
    co_return sent;
  }
  // Follows the flush, so the close_notify goes out before the writing side ends.
  if (auto shut = co_await stream.writer.shutdown(); !shut) {
    co_return shut;
  }
  // The server's close_notify first; the end of the stream follows once the
  // server has seen ours and closed.
  std::uint8_t none = 0;
  while (true) {
    const int n = SSL_read(ssl_.get(), &none, 1);
    // The caller must have downloaded everything first, since leftover application data fails the
    // close.
    if (n > 0) {
      co_return io_other("data after our close_notify");
    }
    const int err = SSL_get_error(ssl_.get(), n);
    // This is how libssl reports the peer's close_notify. A stream that ends without one fails in
    // feed() instead.
    if (err == SSL_ERROR_ZERO_RETURN) {
      break;
    }
    if (err != SSL_ERROR_WANT_READ) {
      co_return ssl_failure("read close_notify");
    }
    if (auto fed = co_await feed(stream.reader); !fed) {
      co_return fed;
    }
  }
  auto end = co_await stream.reader.read();
  if (!end) {
    co_return std::move(end.error());
  }
  if (!end->empty()) {
    co_return io_other("bytes after the server's close_notify");
  }
  co_return Result<void>{};
}

}  // namespace qn::proto::test
