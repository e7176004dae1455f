#pragma once

// A headless connection through the real helper link, driven by lines on an input
// and reporting status lines on an output, so that scripts can run a tunnel.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "backend/vpn_controller.hpp"
#include "base/async/queue.hpp"
#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "engine/start_params.hpp"

namespace quorvanet::selftest {

// Writes whole lines to one descriptor, one writer at a time, at once: the
// reading script sees each line as soon as it is printed.
class LineOutput {
 public:
  explicit LineOutput(int fd) : fd_(fd) {}
  // `line` and a newline in full, or the error that stopped the write.
  qn::Result<void> write_line(std::string_view line);

 private:
  std::mutex lock_;
  const int fd_;
};

struct SelftestIo {
  qn::UniqueFd input;  // owned by the reader thread from the start of the commands
  std::shared_ptr<LineOutput> output;
};

inline constexpr std::chrono::seconds connect_wait{20};

// "prepare: Denied" or "prepare: Failed(\"...\")".
qn::Error prepare_error(const qn::backend::PrepareError& error);

// Prepare, connect, then commands until "stop" or the end of the input.
asio::awaitable<qn::Result<void>> selftest_connect(const qn::backend::VpnController& controller,
                                                   qn::engine::StartParams params, SelftestIo io,
                                                   std::chrono::milliseconds wait = connect_wait);

using LineSender = qn::async::UnboundedQueue<std::string>::Sender;

// Blocking: sends each line of `input` without its ending; stops at the end, at a
// read error, at a line that is not UTF-8, or when nobody receives any more.
void stdin_line_thread(qn::UniqueFd input, LineSender lines);

// Prints "STATS {rx} {tx}" for every statistics event until the stream ends.
asio::awaitable<void> stdout_relay_task(qn::backend::EventReceiver events,
                                        std::shared_ptr<LineOutput> output);

}  // namespace quorvanet::selftest
