/*
 * Consumes controller events one by one for as long as the broadcast is open. Traffic reports
 * update the shared usage record and go out as totals, with a save now and then; a failed state
 * ends the connected phase. The shared phase gates both paths, so events outside a connection
 * change nothing here.
 */
#include "backend/usage_watcher.hpp"

#include <variant>

#include "backend/usage_accounting.hpp"

namespace qn::backend {

namespace {

bool is_connected(const BackendContext& ctx) {
  return ctx.phase.load() == ConnectionPhase::Connected;
}

void count_report(BackendContext& ctx, const controller_event::Stats& report) {
  event::UsageTotals totals;
  {
    // Held for the update and the copy, so the totals sent belong to one report; sending happens
    // after release.
    std::scoped_lock lock(ctx.usage_lock);
    count_usage_report(ctx.usage, report.rx_bytes, report.tx_bytes, ctx.options->clock->now());
    totals = event::UsageTotals{ctx.usage.record, ctx.usage.session_rx_bytes,
                                ctx.usage.session_tx_bytes, report.rx_bps, report.tx_bps};
  }
  send_event(ctx, std::move(totals));
}

void report_lost_tunnel(BackendContext& ctx, const controller_event::State& state) {
  // Leaving Connected first keeps a second failed state from being reported again.
  ctx.phase.store(ConnectionPhase::Idle);
  save_usage(ctx);
  send_event(ctx, event::ConnectionState{connection::Disconnected{}});
  send_event(ctx, event::Notice{toast::ConnectFailed{state.detail.value_or("")}});
}

}  // namespace

asio::awaitable<void> usage_watcher(std::shared_ptr<BackendContext> ctx, EventReceiver events) {
  const MonotonicClock& clock = *ctx->options->monotonic_clock;
  auto last_save = clock.now();
  for (;;) {
    auto next = co_await events.recv();
    if (!next) {
      if (next.error().kind == async::BroadcastError::Kind::Lagged) {
        continue;
      }
      co_return;
    }
    if (const auto* report = std::get_if<controller_event::Stats>(&*next)) {
      if (!is_connected(*ctx)) {
        continue;
      }
      count_report(*ctx, *report);
      const auto now = clock.now();
      // Measured on the monotonic clock, so wall clock changes don't shift saves.
      if (now - last_save > ctx->options->timings.usage_save) {
        save_usage(*ctx);
        last_save = now;
      }
      continue;
    }
    const auto& state = std::get<controller_event::State>(*next);
    // A stopped state is not treated as a loss.
    if (state.state == helper::TunnelState::Failed && is_connected(*ctx)) {
      report_lost_tunnel(*ctx, state);
    }
  }
}

}  // namespace qn::backend
