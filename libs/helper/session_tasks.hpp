#pragma once

// The tasks that live as long as one command session: the stream's only writer,
// the statistics reporter and the network watchdog.

#include <asio/awaitable.hpp>
#include <concepts>
#include <string>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "helper/event_channel.hpp"
#include "helper/line_codec.hpp"

namespace qn::helper {

// The sending half of a session's stream: writes every byte or fails (a write that
// takes none included). Nothing is buffered above the socket, so a written line has
// already been handed to the peer.
template <class W>
concept StreamWriter = requires(W& writer, ByteSpan data) {
  { writer.write_all(data) } -> std::same_as<asio::awaitable<Result<void>>>;
};

// Writes each queued event as one whole line, in queue order, until the channel is
// closed and drained. The first failed write ends it quietly; what is queued after
// that goes with the channel.
template <StreamWriter Writer>
asio::awaitable<void> write_events(EventReceiver events, Writer writer) {
  for (;;) {
    auto event = co_await events.recv();
    if (!event) {
      co_return;
    }
    const std::string line = encode_event(*event);
    const auto written = co_await writer.write_all(as_bytes(line));
    if (!written) {
      co_return;
    }
  }
}

}  // namespace qn::helper
