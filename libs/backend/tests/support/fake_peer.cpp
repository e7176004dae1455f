/*
 * Plays the tunnel side of a link for tests: FakeService accepts a client and splits its socket
 * into a line reader and a writer, which FakePeer then owns. Outgoing text goes through send,
 * while incoming lines pass through next_any, which decodes them, and next_command, which adds
 * heartbeat filtering on top.
 */
#include "fake_peer.hpp"

#include <asio/use_awaitable.hpp>
#include <stdexcept>

#include "base/async/timeout.hpp"
#include "helper/ipc_endpoint.hpp"
#include "helper/line_codec.hpp"

namespace qn::backend::test {

asio::awaitable<void> FakePeer::send(std::string line) {
  // `line` is taken by value, so its bytes live in the coroutine frame while the write is
  // suspended.
  line += '\n';
  auto written = co_await writer.write_all(as_bytes(line));
  if (!written) {
    throw std::runtime_error("fake peer could not write");
  }
}

asio::awaitable<std::optional<helper::HelperCommand>> FakePeer::next_any(
    std::chrono::milliseconds wait) {
  auto next = co_await async::with_timeout(reader.next_line(), wait);
  if (!next || !*next || !std::holds_alternative<std::string>(**next)) {
    co_return std::nullopt;
  }
  auto command = helper::decode_command_line(std::get<std::string>(**next));
  // Text that does not decode throws instead of giving nullopt, so a test cannot take a malformed
  // command for silence.
  if (!command) {
    throw std::runtime_error("undecodable command " + std::get<std::string>(**next));
  }
  co_return std::move(*command);
}

asio::awaitable<std::optional<helper::HelperCommand>> FakePeer::next_command(
    std::chrono::milliseconds wait) {
  // One deadline covers the whole loop, so heartbeats do not extend the wait: one arriving 1000 ms
  // into a 3000 ms wait leaves 2000 ms for the next read.
  const auto deadline = async::SteadyClock::now() + wait;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - async::SteadyClock::now());
    auto command = co_await next_any(std::max(left, std::chrono::milliseconds(0)));
    if (!command || !std::holds_alternative<helper::command::Heartbeat>(*command)) {
      co_return command;
    }
  }
}

FakeService::FakeService(const asio::any_io_executor& executor, std::filesystem::path socket)
    : acceptor_(*helper::bind_unix_listener(executor, socket)) {}

asio::awaitable<std::optional<FakePeer>> FakeService::accept(std::chrono::milliseconds wait) {
  auto socket = co_await async::with_timeout(acceptor_.async_accept(asio::use_awaitable), wait);
  if (!socket) {
    co_return std::nullopt;
  }
  auto halves = async::split(std::move(*socket));
  if (!halves) {
    co_return std::nullopt;
  }
  co_return FakePeer(LinkLineReader(std::move(halves->first)), std::move(halves->second));
}

}  // namespace qn::backend::test
