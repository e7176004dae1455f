#include "helper/tests/support/session_rig.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/local/stream_protocol.hpp>
#include <cerrno>
#include <stdexcept>

namespace qn::helper::test {

// The work guard keeps run() from returning while nothing is queued yet.
SessionRig::SessionRig() : work_(asio::make_work_guard(io_)) {
  // As the tunnel side runs: a write to a closed peer is an error, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  for (int i = 0; i < 3; ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

SessionRig::~SessionRig() {
  work_.reset();
  // Stopping makes run() return even with sessions still pending; the joins then have to finish
  // before `io_` is destroyed.
  io_.stop();
  for (auto& t : threads_) {
    t.join();
  }
}

Connection SessionRig::connect(std::optional<int> send_buffer) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    throw std::runtime_error("socketpair failed");
  }
  if (send_buffer) {
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &*send_buffer, sizeof *send_buffer);
  }
  asio::local::stream_protocol::socket ours(io_);
  ours.assign(asio::local::stream_protocol(), fds[0]);
  auto halves = async::split(std::move(ours));
  if (!halves) {
    throw std::runtime_error(halves.error().full());
  }
  return Connection{std::move(halves->first), std::move(halves->second),
                    qn::test::ClientEnd(fds[1])};
}

SessionOptions short_options() {
  SessionOptions options;
  options.line_wait = 20ms;
  options.writer_grace = 200ms;
  options.parent_poll = 20ms;
  return options;
}

StartTunnel StartStandIn::function() {
  return [this](net::SessionConfig config) { return start(std::move(config)); };
}

asio::awaitable<Result<net::Session>> StartStandIn::start(net::SessionConfig) {
  {
    // The lock is released before the wait below: a coroutine may resume on another thread, and a
    // mutex must be unlocked by the thread that locked it.
    std::scoped_lock guard(lock_);
    ++calls_;
    // Two calls waiting at the gate together raise the peak to 2, and it stays 2 after they end.
    most_ = std::max(most_, ++running_);
  }
  called_.notify_all();
  co_await gate_.acquire(1);
  {
    std::scoped_lock guard(lock_);
    --running_;
  }
  co_return Error::io(IoKind::ConnectionRefused, "stand-in refused").context("probe node");
}

int StartStandIn::calls() const {
  std::scoped_lock guard(lock_);
  return calls_;
}

int StartStandIn::most_at_once() const {
  std::scoped_lock guard(lock_);
  return most_;
}

bool StartStandIn::wait_calls(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  // Counts calls begun, including those still held at the gate. Earlier calls count too, and a
  // timeout gives false.
  return called_.wait_for(guard, timeout, [&] { return calls_ >= n; });
}

std::string end_text(const HelperSessionEnd& end) {
  if (std::holds_alternative<ParentGone>(end)) {
    return "parent gone";
  }
  const auto& reason = std::get<SessionEnded>(end).reason;
  return reason ? reason->full() : std::string();
}

std::string start_line() {
  // Doubled braces print as single ones; the lone "{}" takes the key.
  return fmt::format(R"({{"cmd":"start","server":"127.0.0.1","port":9,)"
                     R"("uuid":"0a1b2c3d-0000-4000-8000-00000000cafe","sni":"www.example",)"
                     R"("public_key":"{}","short_id":"0123abcd"}})",
                     std::string(43, 'A'));
}

}  // namespace qn::helper::test
