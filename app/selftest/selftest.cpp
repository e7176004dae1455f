/*
 * Runs one tunnel from preparation to shutdown, printing a status line as each stage is reached.
 * Once connected, three parties work at the same time: a detached thread turns input into lines on
 * a queue, run_commands takes them off and acts on them, and a relay coroutine prints statistics.
 * The relay and the command loop share one LineOutput, whose lock keeps their lines from mixing.
 * Each stage starts only after the one before it succeeded, and the first error becomes the result
 * of the run.
 */
#include "selftest/selftest.hpp"

#include <errno.h>
#include <fmt/format.h>
#include <unistd.h>

#include <thread>

#include "base/async/task.hpp"
#include "base/async/timeout.hpp"
#include "base/json/codec.hpp"
#include "base/text.hpp"

namespace quorvanet::selftest {

namespace {

using qn::backend::ControllerEvent;
using qn::helper::TunnelState;
namespace controller_event = qn::backend::controller_event;

qn::Error broadcast_error(const qn::async::BroadcastError& error) {
  if (error.kind == qn::async::BroadcastError::Kind::Lagged) {
    return qn::io_other(fmt::format("channel lagged by {}", error.skipped));
  }
  return qn::io_other("channel closed");
}

std::string ping_text(const std::optional<std::vector<qn::helper::PingEntry>>& reply) {
  if (!reply) {
    return "PING None";
  }
  std::string list;
  for (const auto& entry : *reply) {
    // The separator goes before every entry but the first, so two entries give "PING Some([a, b])"
    // and an empty reply "PING Some([])".
    list += list.empty() ? "" : ", ";
    list += qn::helper::debug_text(entry);
  }
  return fmt::format("PING Some([{}])", list);
}

// Until the first connected state; a failed state, a broken stream or `wait`
// without any event ends the run.
asio::awaitable<qn::Result<void>> await_connected(qn::backend::EventReceiver& events,
                                                  std::chrono::milliseconds wait) {
  for (;;) {
    // The timer starts afresh for each event, so `wait` bounds the silence between events and not
    // the whole connection: with 20 s, an event at 15 s moves the deadline to 35 s.
    auto received = co_await qn::async::with_timeout(events.recv(), wait);
    if (!received) {
      co_return qn::Error::io(qn::IoKind::TimedOut, "deadline has elapsed");
    }
    if (!*received) {
      // A lagged stream ends the wait as well, because the skipped events may have included the
      // awaited state.
      co_return broadcast_error(received->error());
    }
    // Other kinds of event, and states between the two tested here, just go round the loop again.
    if (const auto* state = std::get_if<controller_event::State>(&**received)) {
      if (state->state == TunnelState::Connected) {
        co_return qn::Result<void>{};
      }
      if (state->state == TunnelState::Failed) {
        co_return qn::io_other(fmt::format("FAILED {}", qn::debug_option(state->detail)));
      }
    }
  }
}

// The command loop; success at "stop" or the end of the input.
asio::awaitable<qn::Result<void>> run_commands(
    const qn::backend::VpnController& controller,
    qn::async::UnboundedQueue<std::string>::Receiver lines, LineOutput& output) {
  for (;;) {
    auto line = co_await lines.recv();
    if (!line) {
      co_return qn::Result<void>{};
    }
    const auto blank = line->find(' ');
    // Without a space `blank` is npos and the whole line is the word. Only the first space splits:
    // "ping a b" gives "ping" and "a b".
    const std::string_view word = std::string_view(*line).substr(0, blank);
    const std::string argument = blank == std::string::npos ? "" : line->substr(blank + 1);
    if (word == "stop") {
      co_return qn::Result<void>{};
    }
    if (word == "routing") {
      auto routing = qn::json::from_text<qn::engine::RoutingSpec>(argument);
      if (!routing) {
        // Routing text that does not parse ends the run with the parse error; a word that is no
        // command is skipped without a reply.
        co_return std::unexpected(std::move(routing).error());
      }
      controller.update_routing(std::move(*routing));
      QN_CO_TRY(output.write_line("ROUTED"));
    } else if (word == "ping") {
      auto pending = controller.ping({argument});
      if (pending) {
        // The next command is not taken until this reply is in, so answers come out in the order
        // of the commands.
        auto reply = co_await pending->recv();
        QN_CO_TRY(output.write_line(ping_text(reply)));
      }
    }
  }
}

}  // namespace

qn::Result<void> LineOutput::write_line(std::string_view line) {
  const std::string whole = fmt::format("{}\n", line);
  std::scoped_lock hold(lock_);
  std::string_view rest = whole;
  // write may take only part of the text. The lock is held until the rest is out, so another
  // writer cannot get in between the pieces.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A write of zero bytes sets no errno, so it gets an error kind of its own.
      return n < 0 ? qn::Error::last_os_error() : qn::Error::io_kind(qn::IoKind::WriteZero);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

qn::Error prepare_error(const qn::backend::PrepareError& error) {
  return qn::io_other(fmt::format("prepare: {}", qn::backend::debug_text(error)));
}

void stdin_line_thread(qn::UniqueFd input, LineSender lines) {
  std::string pending;
  char buffer[4096];
  const auto send_line = [&](std::string line) {
    // Input with CRLF line ends gives the same commands as input with plain newlines.
    if (line.ends_with('\r')) {
      line.pop_back();
    }
    // The UTF-8 test comes first, so a bad line is never queued; false tells the loop to stop
    // reading.
    return qn::is_valid_utf8(line) && lines.send(std::move(line));
  };
  for (;;) {
    const ssize_t n = ::read(input.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    // One read may bring several lines or part of one. Reads of "pi" and "ng a\nst" send "ping a"
    // and leave "st" pending for the next read.
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!send_line(std::move(line))) {
        return;
      }
    }
  }
  // A last line without a newline still counts. The result is not needed, as the thread ends
  // either way.
  if (!pending.empty()) {
    send_line(std::move(pending));
  }
}

asio::awaitable<void> stdout_relay_task(qn::backend::EventReceiver events,
                                        std::shared_ptr<LineOutput> output) {
  for (;;) {
    auto event = co_await events.recv();
    if (!event) {
      co_return;
    }
    if (const auto* stats = std::get_if<controller_event::Stats>(&*event)) {
      if (!output->write_line(fmt::format("STATS {} {}", stats->rx_bytes, stats->tx_bytes))) {
        co_return;
      }
    }
  }
}

asio::awaitable<qn::Result<void>> selftest_connect(const qn::backend::VpnController& controller,
                                                   qn::engine::StartParams params, SelftestIo io,
                                                   std::chrono::milliseconds wait) {
  // Subscribed before connect is called, so that no state it causes can be missed.
  auto events = controller.subscribe();
  auto prepared = co_await controller.prepare().recv();
  if (!prepared) {
    co_return qn::io_other("channel closed");
  }
  if (!*prepared) {
    co_return prepare_error(prepared->error());
  }
  QN_CO_TRY(io.output->write_line("PREPARED"));

  // The outcome is not returned here; it arrives as a state event on `events`.
  controller.connect(std::move(params));
  auto connected = co_await await_connected(events, wait);
  QN_CO_TRY(std::move(connected));
  QN_CO_TRY(io.output->write_line("CONNECTED"));

  const auto executor = co_await asio::this_coro::executor;
  // The receiver can be given away only now, since await_connected was reading from it. The relay
  // shares ownership of the output because it runs independently of this coroutine.
  qn::async::spawn(executor, stdout_relay_task(std::move(events), io.output));
  auto [sender, receiver] = qn::async::UnboundedQueue<std::string>::channel();
  // The thread may sit in a blocking read when "stop" arrives, so joining it could hang. It owns
  // its descriptor and its sender, and so can outlive this coroutine.
  std::thread(stdin_line_thread, std::move(io.input), std::move(sender)).detach();

  auto commands = co_await run_commands(controller, std::move(receiver), *io.output);
  QN_CO_TRY(std::move(commands));

  controller.disconnect();  // stop, and the stopped state on the controller's stream
  controller.shutdown();
  // No event confirms the stop here; the pause gives the controller half a second to act before
  // STOPPED is printed.
  co_await qn::async::sleep_for(std::chrono::milliseconds(500));
  QN_CO_TRY(io.output->write_line("STOPPED"));
  co_return qn::Result<void>{};
}

}  // namespace quorvanet::selftest
