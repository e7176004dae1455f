/*
 * Runs the server end of one TLS 1.3 session on its own thread and reports how it went. start()
 * prepares the context and the listening socket before it launches serve(), which accepts one
 * connection and hands it to session(). There libssl sees only two memory BIOs, and ciphertext is
 * carried between them and the socket by hand. The result travels through a future that wait()
 * collects, while lock_ guards what the destructor needs to interrupt a blocked call.
 */
#include "inner_tls_server.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>

#include "running_hash.hpp"
#include "ssl_failure.hpp"
#include "tests/fixtures/proxy_node/certificates.hpp"
#include "tests/fixtures/proxy_node/crypto.hpp"

namespace qn::proto::test {
namespace {

namespace node = qn::test::proxy_node;

// Bytes each way per turn: several records, and more than one read of the node.
constexpr std::size_t kStep = 256 * 1024;

}  // namespace

Result<std::unique_ptr<InnerTlsServer>> InnerTlsServer::start(std::size_t to_send,
                                                              std::size_t to_receive) {
  std::unique_ptr<InnerTlsServer> server(new InnerTlsServer(to_send, to_receive));
  server->ctx_.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ctx = server->ctx_.get();
  // One ticket instead of libssl's default of two: the client takes the first ticket as the end of
  // the handshake and counts on nothing following it.
  if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_num_tickets(ctx, 1) != 1) {
    return ssl_failure("server context");
  }
  // Any self-signed certificate does; the node's ordinary one is at hand.
  auto certs = QN_TRY(node::NodeCertificates::create());
  const Bytes& der = certs.ordinary();
  // The context parses its own copy of the certificate and takes its own reference to the key, so
  // certs may go when this function returns.
  if (SSL_CTX_use_certificate_ASN1(ctx, static_cast<int>(der.size()), der.data()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, certs.signing_key()) != 1) {
    return ssl_failure("server certificate");
  }
  server->listen_ = QN_TRY(node::listen_on(asio::ip::address_v4::loopback(), 0));
  server->port_ = QN_TRY(node::local_port(server->listen_.get()));
  // The thread holds a raw pointer, which stays good when the unique_ptr is returned because the
  // object itself does not move. The future has to be taken before the task is moved into the
  // thread.
  std::packaged_task<Report()> task([s = server.get()] { return s->serve(); });
  server->report_ = task.get_future();
  server->thread_ = std::thread(std::move(task));
  return server;
}

InnerTlsServer::~InnerTlsServer() {
  {
    // shutdown() wakes a blocked call but leaves the descriptor number taken, so the thread cannot
    // end up using a number that now belongs to another file.
    std::scoped_lock guard(lock_);
    stopping_ = true;
    ::shutdown(listen_.get(), SHUT_RDWR);  // wakes accept()
    if (conn_) {
      ::shutdown(conn_.get(), SHUT_RDWR);
    }
  }
  thread_.join();
}

// get() empties the future, so the report comes out once and later calls return no value without
// waiting.
std::optional<InnerTlsServer::Report> InnerTlsServer::wait(std::chrono::milliseconds deadline) {
  if (!report_.valid() || report_.wait_for(deadline) != std::future_status::ready) {
    return std::nullopt;
  }
  return report_.get();
}

InnerTlsServer::Report InnerTlsServer::serve() {
  Report report;
  const int fd = ::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    report.failure = "accept failed";
    return report;
  }
  {
    std::scoped_lock guard(lock_);
    conn_ = node::Fd(fd);
    // A connection accepted just before the destructor took the lock was not yet in conn_ to be
    // shut down; the flag ends the session here instead.
    if (stopping_) {
      report.failure = "stopped";
      return report;
    }
  }
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx_.get()), &SSL_free);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (!ssl || in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    report.failure = "out of memory";
    return report;
  }
  SSL_set_bio(ssl.get(), in, out);
  SSL_set_accept_state(ssl.get());
  if (auto done = session(ssl.get(), fd, report); !done) {
    report.failure = fmt::format("{:#}", done.error());
  }
  return report;
}

Result<void> InnerTlsServer::session(SSL* ssl, int fd, Report& report) {
  BIO* in = SSL_get_rbio(ssl);
  BIO* out = SSL_get_wbio(ssl);
  Bytes buf(65536);
  auto flush = [&]() -> Result<void> {
    while (BIO_ctrl_pending(out) > 0) {
      const int n = BIO_read(out, buf.data(), static_cast<int>(buf.size()));
      QN_TRY(node::send_all(fd, ByteSpan(buf).first(static_cast<std::size_t>(n))));
    }
    return {};
  };
  auto feed = [&]() -> Result<void> {
    const std::size_t n = QN_TRY(node::recv_some(fd, buf));
    if (n == 0) {
      return io_other("end of stream from the client");
    }
    BIO_write(in, buf.data(), static_cast<int>(n));
    return {};
  };
  // One SSL_read, fed until it gets somewhere: bytes (> 0), or 0 at close_notify.
  auto read = [&](std::span<std::uint8_t> into) -> Result<std::size_t> {
    // A TCP end before close_notify comes back as an error from feed(), so 0 stands only for a
    // proper TLS end.
    while (true) {
      const int n = SSL_read(ssl, into.data(), static_cast<int>(into.size()));
      if (n > 0) {
        return static_cast<std::size_t>(n);
      }
      const int err = SSL_get_error(ssl, n);
      if (err == SSL_ERROR_ZERO_RETURN) {
        return 0;
      }
      if (err != SSL_ERROR_WANT_READ) {
        return ssl_failure("SSL_read");
      }
      QN_TRY(feed());
    }
  };

  while (true) {
    const int rc = SSL_do_handshake(ssl);
    QN_TRY(flush());  // the session ticket goes out with the last flight
    if (rc == 1) {
      break;
    }
    if (SSL_get_error(ssl, rc) != SSL_ERROR_WANT_READ) {
      return ssl_failure("handshake");
    }
    QN_TRY(feed());
  }

  RunningSha256 sent_hash;
  RunningSha256 received_hash;
  std::size_t sent = 0;
  Bytes data(kStep);
  // A turn takes before it gives: the client starts once it has the ticket.
  while (sent < to_send_ || report.received < to_receive_) {
    // With to_receive_ at 600 KiB the goals are 256, 512 and 600 KiB. Once everything is in, the
    // goal equals received and the turn only sends.
    const std::size_t goal = std::min(to_receive_, report.received + kStep);
    while (report.received < goal) {
      const std::size_t n = QN_TRY(read(std::span(data).first(goal - report.received)));
      if (n == 0) {
        return io_other(
            fmt::format("close_notify after {} of {} bytes", report.received, to_receive_));
      }
      received_hash.update(ByteSpan(data).first(n));
      report.received += n;
    }
    if (sent < to_send_) {
      const std::size_t n = std::min(kStep, to_send_ - sent);
      node::random_fill(std::span(data).first(n));
      if (SSL_write(ssl, data.data(), static_cast<int>(n)) != static_cast<int>(n)) {
        return ssl_failure("SSL_write");
      }
      QN_TRY(flush());
      sent_hash.update(ByteSpan(data).first(n));
      sent += n;
    }
  }
  report.sent_sha256 = sent_hash.finish();
  report.received_sha256 = received_hash.finish();

  std::uint8_t extra = 0;
  // Room for one byte is enough to tell close_notify from surplus data.
  if (QN_TRY(read(std::span(&extra, 1))) != 0) {
    return io_other(fmt::format("more than {} bytes from the client", to_receive_));
  }
  // What libssl has not taken lies after the close_notify record.
  report.after_close_notify = BIO_ctrl_pending(in);
  if (SSL_shutdown(ssl) < 0) {
    return ssl_failure("SSL_shutdown");
  }
  QN_TRY(flush());
  // The client has to end its sending side unprompted: this end sends its FIN only after it has
  // seen the client's.
  while (true) {
    const std::size_t n = QN_TRY(node::recv_some(fd, buf));
    if (n == 0) {
      break;
    }
    report.after_close_notify += n;
  }
  ::shutdown(fd, SHUT_WR);
  return {};
}

}  // namespace qn::proto::test
