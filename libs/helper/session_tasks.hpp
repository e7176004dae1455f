#pragma once

// The tasks that live as long as one command session: the stream's only writer,
// the statistics reporter and the network watchdog. Each ends at its own top on
// any exception: a cancelled wait is how the session ends the last two.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "base/async/tcp_split.hpp"
#include "base/clock.hpp"
#include "helper/event_channel.hpp"
#include "helper/helper_state.hpp"

namespace qn::helper {

// Writes each queued event as one whole line, in queue order, until the channel is
// closed and drained. The first failed write (one that takes nothing included) ends
// it quietly; what is queued after that goes with the channel. Nothing is buffered
// above the socket, so there is nothing to flush.
asio::awaitable<void> write_events(EventReceiver events, async::StreamWriteHalf writer);

struct ReportStatsOptions {
  // Slept before each round, so a round comes every period plus its own time.
  std::chrono::steady_clock::duration period = std::chrono::seconds(1);
  std::shared_ptr<const MonotonicClock> clock = std::make_shared<SteadyClock>();
};

// While a tunnel is held: a "stats" event each round with its packet stack's byte
// counters (0 and 0 once the stack stopped) and the rates since the last round.
// Without a tunnel nothing is queued and the last sample is forgotten. Ends when
// the channel is closed.
asio::awaitable<void> report_stats(std::shared_ptr<SharedHelperState> shared, EventSender events,
                                   ReportStatsOptions options = {});

// While a tunnel is held: one watchdog round each period, on the blocking pool,
// with the lock held throughout. Runs until cancelled.
asio::awaitable<void> watch_network(
    std::shared_ptr<SharedHelperState> shared,
    std::chrono::steady_clock::duration period = std::chrono::seconds(2));

}  // namespace qn::helper
