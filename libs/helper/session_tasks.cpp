/*
 * Coroutines that run beside a command session and meet in the event channel and the shared state.
 * report_stats samples the tunnel under the state's lock and queues events; write_events takes
 * them off the queue and writes them to the client; watch_network lends the same lock to a
 * blocking job. Each hands its exceptions to log_task_end.
 */
#include "helper/session_tasks.hpp"

#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/blocking_pool.hpp"
#include "base/async/timeout.hpp"
#include "base/log.hpp"
#include "engine/stack.hpp"
#include "helper/host_changes.hpp"
#include "helper/line_codec.hpp"
#include "helper/log_targets.hpp"
#include "helper/traffic_rates.hpp"

namespace qn::helper {

namespace {

// The running stack's counters; 0 and 0 once it stopped.
TrafficSample read_counters(const net::Session& tunnel, const MonotonicClock& clock) {
  TrafficSample sample{.at = clock.now()};
  if (const engine::TunStack* stack = tunnel.stack()) {
    // rx counts what was queued toward the TUN, tx what was read from it.
    sample.received = stack->stats()->rx_bytes.load();
    // The two counters are loaded one after the other, so traffic in between may show in one and
    // not yet in the other.
    sample.sent = stack->stats()->tx_bytes.load();
  }
  return sample;
}

}  // namespace

// Must be called from inside a catch block: the bare throw raises the current exception again to
// sort it by type, and without one it would terminate the process. A cancelled wait is an ordinary
// end and is not logged.
void log_task_end(std::string_view task) {
  try {
    throw;
  } catch (const asio::system_error& e) {
    if (e.code() != asio::error::operation_aborted) {
      QN_WARN(log_target, "{} ended: {}", task, e.what());
    }
  } catch (const std::exception& e) {
    QN_WARN(log_target, "{} ended: {}", task, e.what());
  } catch (...) {
    QN_WARN(log_target, "{} ended by an unknown exception", task);
  }
}

asio::awaitable<void> write_events(EventReceiver events, async::StreamWriteHalf writer) {
  try {
    for (;;) {
      const auto line = co_await events.recv();
      if (!line) {
        co_return;
      }
      const auto written = co_await writer.write_all(as_bytes(*line));
      if (!written) {
        co_return;
      }
    }
  } catch (...) {
    log_task_end("write_events");
  }
}

asio::awaitable<void> report_stats(std::shared_ptr<SharedHelperState> shared, EventSender events,
                                   ReportStatsOptions options) {
  try {
    std::optional<TrafficSample> previous;
    for (;;) {
      co_await async::sleep_for(options.period);
      std::optional<TrafficSample> current;
      {
        // The guard lives only in this block, so the lock is free again before the rates are
        // worked out and the event is queued.
        const auto guard = co_await shared->lock.lock();
        if (shared->state.tunnel) {
          current = read_counters(*shared->state.tunnel, *options.clock);
        }
      }
      if (!current) {
        // A later tunnel has other counters, so its first round must not be measured against the
        // old tunnel's sample.
        previous.reset();
        continue;
      }
      const TrafficRates rates = traffic_rates(previous, *current);
      previous = current;
      if (!events.send(
              event::Stats{current->received, current->sent, rates.rx_bps, rates.tx_bps})) {
        co_return;
      }
    }
  } catch (...) {
    log_task_end("report_stats");
  }
}

asio::awaitable<void> watch_network(std::shared_ptr<SharedHelperState> shared,
                                    std::chrono::steady_clock::duration period) {
  try {
    for (;;) {
      co_await async::sleep_for(period);
      auto guard = co_await shared->lock.lock();
      if (!shared->state.tunnel) {
        // Leaving the iteration also releases the guard, so the lock is not held through the next
        // sleep.
        continue;
      }
      // The job owns the guard: if this wait is cancelled, the round still finishes
      // before anyone else may touch the session.
      auto round = [shared, guard = std::move(guard), change = begin_host_change()]() mutable {
        // Moving the guard into a local releases the lock when the job's body ends, not when the
        // closure is destroyed.
        const auto held = std::move(guard);
        (void)shared->state.tunnel->check_network();
      };
      co_await async::run_blocking(std::move(round));
    }
  } catch (...) {
    log_task_end("watch_network");
  }
}

}  // namespace qn::helper
