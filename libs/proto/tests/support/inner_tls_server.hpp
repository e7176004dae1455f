#pragma once

// The far end of an inner TLS 1.3 session carried through the proxy node: a
// libssl server on memory BIOs, on a thread of its own, for one connection on
// loopback. It sends its share of random bytes and takes the client's in
// alternating steps, so both directions are in flight at once; then it waits for
// the client's close_notify, answers with its own and counts the bytes that come
// after that close_notify, up to the end of the TCP stream.

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "tests/fixtures/proxy_node/socket_io.hpp"

namespace qn::proto::test {

class InnerTlsServer {
 public:
  struct Report {
    std::string failure;  // empty when the session ran to its end
    Bytes sent_sha256;
    Bytes received_sha256;
    std::size_t received = 0;
    // Bytes after the client's close_notify and before its FIN: none when the
    // client's end is a plain TCP end.
    std::size_t after_close_notify = 0;
  };

  static Result<std::unique_ptr<InnerTlsServer>> start(std::size_t to_send, std::size_t to_receive);
  // Ends a session still running.
  ~InnerTlsServer();
  InnerTlsServer(const InnerTlsServer&) = delete;
  InnerTlsServer& operator=(const InnerTlsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The report once the session is over; none at the deadline.
  std::optional<Report> wait(std::chrono::milliseconds deadline);

 private:
  InnerTlsServer(std::size_t to_send, std::size_t to_receive)
      : to_send_(to_send), to_receive_(to_receive) {}
  Report serve();
  Result<void> session(SSL* ssl, int fd, Report& report);

  std::size_t to_send_;
  std::size_t to_receive_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, &SSL_CTX_free};
  qn::test::proxy_node::Fd listen_;
  std::uint16_t port_ = 0;
  std::mutex lock_;
  qn::test::proxy_node::Fd conn_;  // under lock_
  bool stopping_ = false;          // under lock_
  std::future<Report> report_;
  std::thread thread_;
};

}  // namespace qn::proto::test
