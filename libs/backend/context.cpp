/*
 * Sets up the shared context and gives the tasks their common ways to send events, save usage and
 * start work on the strand. Events pass through send_event, which pairs each queued event with a
 * redraw request.
 */
#include "backend/context.hpp"

#include "helper/service_install.hpp"
#include "store/cache.hpp"

namespace qn::backend {

// account_files is not listed because its default initialiser builds it from api and cache_dir, so
// those two members must stay declared before it.
BackendContext::BackendContext(asio::strand<asio::any_io_executor> strand_,
                               BackendEventSender events_, Redraw redraw_,
                               std::shared_ptr<api::ApiClient> api_,
                               std::shared_ptr<const std::filesystem::path> cache_dir_,
                               std::shared_ptr<VpnController> controller_,
                               std::shared_ptr<const BackendOptions> options_, UsageState usage_)
    : strand(std::move(strand_)),
      events(std::move(events_)),
      redraw(std::move(redraw_)),
      api(std::move(api_)),
      cache_dir(std::move(cache_dir_)),
      controller(std::move(controller_)),
      options(std::move(options_)),
      usage(std::move(usage_)) {}

void send_event(const BackendContext& ctx, BackendEvent event) {
  // A failed send means the receiver is gone, so no redraw is asked for.
  if (ctx.events.send(std::move(event))) {
    ctx.redraw();
  }
}

void send_status_event(const BackendContext& ctx, bool busy, std::optional<std::string> message) {
  const bool installed = helper::service_installed(ctx.options->service_program);
  send_event(ctx, event::ServiceStatus{std::move(message), installed, busy});
}

void send_usage_totals(BackendContext& ctx, std::uint64_t rx_bps, std::uint64_t tx_bps) {
  // The mutex is not recursive: a caller that already holds usage_lock would deadlock here.
  std::scoped_lock lock(ctx.usage_lock);
  send_event(ctx, event::UsageTotals{ctx.usage.record, ctx.usage.session_rx_bytes,
                                     ctx.usage.session_tx_bytes, rx_bps, tx_bps});
}

void save_usage(BackendContext& ctx) {
  // The lock itself is handed over and taken inside, so the caller must not hold it.
  store::save_usage(ctx.usage_lock, ctx.usage.record, *ctx.cache_dir);
}

async::TaskHandle spawn_task(const BackendContext& ctx, asio::awaitable<void> body) {
  return async::spawn(ctx.strand, std::move(body));
}

}  // namespace qn::backend
