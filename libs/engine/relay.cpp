/*
 * Two copy loops, one per direction, race an idle watch, and whichever side of that race finishes
 * first cancels the other. The loops share one IdleState, so a chunk read in either direction
 * keeps the whole flow alive, and a clean end of either direction changes the period for both.
 * However the race ends, both writers are then shut down, so a loop that fails can simply return.
 */
#include "engine/relay.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include "base/async/both.hpp"
#include "base/async/timeout.hpp"
#include "base/log.hpp"

namespace qn::engine {
namespace {

constexpr const char* kRelayTarget = "qn_engine::relay";

// Application to outbound.
asio::awaitable<Result<void>> copy_up(StreamReader& app_reader, StreamWriter& out_writer,
                                      RelayCounters& counters, IdleState& idle,
                                      const FlowTimings& timings) {
  auto copied = co_await copy_stream(app_reader, out_writer, counters.up, idle);
  if (!copied) {
    co_return copied;
  }
  // Set before the shutdown, so that a shutdown that stalls is already measured against
  // `after_end`.
  idle.set_period(timings.after_end);
  // The server sees the half-close and may still answer. Its failure is the
  // finishing step's business.
  (void)co_await out_writer.shutdown();
  co_return Result<void>{};
}

// Outbound to application: the application gets its FIN after the bytes.
asio::awaitable<Result<void>> copy_down(StreamReader& out_reader, StreamWriter& app_writer,
                                        RelayCounters& counters, IdleState& idle,
                                        const FlowTimings& timings) {
  auto copied = co_await copy_stream(out_reader, app_writer, counters.down, idle);
  if (!copied) {
    co_return copied;
  }
  (void)co_await app_writer.shutdown();
  idle.set_period(timings.after_end);
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<void>> copy_stream(StreamReader& reader, StreamWriter& writer,
                                          std::uint64_t& counter, IdleState& idle) {
  for (;;) {
    auto chunk = co_await reader.read();
    if (!chunk) {
      co_return std::move(chunk.error());
    }
    if (!*chunk) {
      co_return Result<void>{};
    }
    // Only reads count as activity: while a write is stalled this loop marks nothing, so unless
    // the other direction reads something the idle watch can end the flow.
    idle.mark_active();
    counter += (*chunk)->size();
    auto written = co_await writer.write_all(**chunk);
    if (!written) {
      co_return written;
    }
  }
}

asio::awaitable<void> relay_with_idle(StreamReader& app_reader, StreamWriter& app_writer,
                                      StreamReader& out_reader, StreamWriter& out_writer,
                                      RelayCounters& counters, const FlowTimings& timings) {
  using namespace asio::experimental::awaitable_operators;
  IdleState idle(timings.idle);
  auto transfer =
      async::both_until_failure(copy_up(app_reader, out_writer, counters, idle, timings),
                                copy_down(out_reader, app_writer, counters, idle, timings));
  auto first = co_await (std::move(transfer) || idle.watch());
  // Index 0 means the transfer ended before the idle watch did. The variant then holds its result,
  // and a failure is only logged, since the caller gets no result.
  if (first.index() == 0 && !std::get<0>(first)) {
    QN_DEBUG(kRelayTarget, "relay error: {}", std::get<0>(first).error());
  }
  (void)co_await async::with_timeout(out_writer.shutdown(), timings.finish_shutdown);
  (void)co_await async::with_timeout(app_writer.shutdown(), timings.finish_shutdown);
}

}  // namespace qn::engine
