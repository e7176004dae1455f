#pragma once

// Command sessions over a socketpair: the session's halves on a run time of three
// threads, as the tunnel side runs, and the client's end as a plain blocking
// descriptor the test thread drives with literal lines.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/async/semaphore.hpp"
#include "base/async/tcp_split.hpp"
#include "helper/command_session.hpp"
#include "tests/fixtures/line_client.hpp"

namespace qn::helper::test {

using namespace std::chrono_literals;

// The session's halves and the client's end of one socketpair.
struct Connection {
  async::StreamReadHalf reader;
  async::StreamWriteHalf writer;
  qn::test::ClientEnd client;
};

class SessionRig {
 public:
  SessionRig();
  ~SessionRig();

  // A fresh connection. `send_buffer` (bytes) shrinks the session's send buffer.
  Connection connect(std::optional<int> send_buffer = std::nullopt);

  // Runs `body` on a strand of its own, as a task runs.
  template <class T>
  std::future<T> run(asio::awaitable<T> body) {
    return asio::co_spawn(asio::make_strand(io_), std::move(body), asio::use_future);
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Timings short enough for tests; the silence limit stays long unless a test
// is about it.
SessionOptions short_options();

// A stand-in for the tunnel start: each call waits for one permit of `gate`, then
// fails with "probe node: stand-in refused". Counts its calls and how many ran at once.
class StartStandIn {
 public:
  explicit StartStandIn(std::size_t permits = 1000) : gate_(permits) {}

  StartTunnel function();
  void release() { gate_.release(1); }
  int calls() const;
  int most_at_once() const;
  // Waits until `n` calls have begun.
  bool wait_calls(int n, std::chrono::milliseconds timeout = 10s) const;

 private:
  asio::awaitable<Result<net::Session>> start(net::SessionConfig config);

  async::AsyncSemaphore gate_;
  mutable std::mutex lock_;
  mutable std::condition_variable called_;
  int calls_ = 0;
  int running_ = 0;
  int most_ = 0;
};

// "", the end reason's whole text, or "parent gone".
std::string end_text(const HelperSessionEnd& end);

// A valid start command line (no line feed) to the node 127.0.0.1.
std::string start_line();

}  // namespace qn::helper::test
