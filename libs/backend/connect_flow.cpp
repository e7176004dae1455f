/*
 * Drives one connect from the first event to a working tunnel or a reported end. connect_flow
 * prepares the controller and walks the countries, try_country chooses the cached or fetched
 * server list, and try_servers starts the servers of that list in turn. Their outcome enums
 * separate a failure, which moves on to the next candidate, from an end whose events are already
 * sent. After its waits the flow checks for an abort, so a replaced flow neither touches the
 * controller nor reports a state.
 */
#include "backend/connect_flow.hpp"

#include <optional>
#include <utility>

#include "backend/adblock_refresh.hpp"
#include "backend/connect_cache.hpp"
#include "backend/connect_record.hpp"
#include "backend/start_params.hpp"
#include "backend/tunnel_wait.hpp"
#include "base/async/task.hpp"
#include "base/async/timeout.hpp"
#include "base/log.hpp"
#include "store/cache.hpp"

namespace qn::backend {

namespace {

// How one list of servers ended.
enum class ListOutcome {
  Connected,  // a tunnel is up and reported
  Exhausted,  // every server failed
  Ended,      // the flow is over (another VPN), its events sent
};

// The flow has given up: no tunnel, the phase idle before the closing event.
void end_without_tunnel(BackendContext& ctx, std::optional<ToastKind> notice_first) {
  ctx.controller->disconnect();
  ctx.phase.store(ConnectionPhase::Idle);
  if (notice_first) {
    send_event(ctx, event::Notice{std::move(*notice_first)});
  }
  send_event(ctx, event::ConnectionState{connection::Disconnected{}});
}

// The phase changes before any event goes out. When "de" was requested and "nl" answered, the GUI
// first gets CountryChanged and the fallback notice, then the Connected state; with the requested
// country only the last is sent.
void report_connected(BackendContext& ctx, const std::string& country, const std::string& requested,
                      std::string server) {
  ctx.phase.store(ConnectionPhase::Connected);
  if (country != requested) {
    send_event(ctx, event::CountryChanged{country});
    send_event(ctx, event::Notice{toast::ConnectedViaFallback{requested, country}});
  }
  send_event(ctx, event::ConnectionState{connection::Connected{country, std::move(server)}});
}

// What every attempt of one country shares.
struct Attempt {
  Attempt(const std::string& c, const std::string& r, const engine::RoutingSpec& spec)
      : country(c), requested(r), routing(spec) {}
  // These are references, not copies: the strings and the routing live in connect_flow's frame,
  // which stays in place while it awaits try_country.
  const std::string& country;
  const std::string& requested;  // the first country asked for
  const engine::RoutingSpec& routing;
};

// Tries the servers in list order, each with its own time limit. An empty list is Exhausted at
// once, without touching the controller.
asio::awaitable<ListOutcome> try_servers(std::shared_ptr<BackendContext> ctx,
                                         const api::ConnectResponse& list, const Attempt& attempt) {
  const std::size_t n = list.servers.size();
  for (std::size_t i = 0; i < n; ++i) {
    const api::ConnectServer& server = list.servers[i];
    auto params = start_params_for(list, server, attempt.routing);
    QN_INFO(backend_log_target, "trying server {}/{} {} ({})", i + 1, n, server.hostname,
            attempt.country);
    // Subscribed before the connect call, so that an early success or failure of this server is
    // not missed. Each server gets a new receiver.
    EventReceiver events = ctx->controller->subscribe();
    {
      // The session counters restart with each server, so traffic of a failed attempt is not
      // counted for the next one.
      std::scoped_lock lock(ctx->usage_lock);
      ctx->usage.session_rx_bytes = 0;
      ctx->usage.session_tx_bytes = 0;
    }
    ctx->controller->connect(std::move(params));
    std::optional<std::string> other_vpn;
    // The result has two layers: the outer one is empty when the time ran out, the inner one when
    // the wait ended without a tunnel. other_vpn is filled through the reference in either step
    // that reads the events.
    auto waited = co_await async::with_timeout(wait_for_tunnel(events, server, other_vpn),
                                               ctx->options->timings.attempt);
    // Must come before anything below acts: an aborted flow would otherwise disconnect or report
    // over the flow that replaced it.
    co_await async::throw_if_aborted();
    // Without a wait between this check and the report, so a loss queued now is
    // judged here and a later one reaches the usage watcher once connected.
    const bool up = waited && *waited && !failed_since_connected(events, server, other_vpn);
    // Judged before success, since another VPN ends the whole flow and trying more servers or
    // countries would not help.
    if (other_vpn) {
      end_without_tunnel(*ctx, toast::OtherVpn{std::move(*other_vpn)});
      co_return ListOutcome::Ended;
    }
    if (up) {
      report_connected(*ctx, attempt.country, attempt.requested,
                       (*waited)->detail.value_or(server.hostname));
      co_return ListOutcome::Connected;
    }
    // Clears the failed attempt before the next server starts, and also after the last one, so the
    // caller begins without a tunnel.
    ctx->controller->disconnect();
    // Only between servers: a list of three that all fail gives two notices and two pauses.
    if (i + 1 < n) {
      send_event(*ctx, event::Notice{toast::TryingNext{}});
      co_await async::sleep_for(ctx->options->timings.failover_pause);
      co_await async::throw_if_aborted();
    }
  }
  co_return ListOutcome::Exhausted;
}

// How one country ended.
enum class CountryOutcome { Connected, Failed, Ended };

// Makes at most two passes, the first over the cached list if there is one and the last over a
// fetched list. A stale cache therefore costs time but cannot by itself make a country fail.
asio::awaitable<CountryOutcome> try_country(std::shared_ptr<BackendContext> ctx,
                                            const Attempt& attempt) {
  const std::string& country = attempt.country;
  // A code that gives no file name skips the cache and goes straight to the service.
  const auto cache_name = connect_cache_name(country);
  std::optional<api::ConnectResponse> cached;
  if (cache_name) {
    cached = store::read_cache<api::ConnectResponse>(*ctx->cache_dir, *cache_name);
  }
  bool cached_pending = cached.has_value();
  for (;;) {
    api::ConnectResponse list;
    if (cached) {
      list = std::move(*cached);
      // A moved-from optional still holds a value, so without the reset the second pass would take
      // the emptied record instead of fetching.
      cached.reset();
      // Renews the file in the background for a later connect; this pass goes on with the old list
      // without waiting.
      prefetch_connect_info(ctx, country);
    } else {
      auto fetched = co_await fetch_connect_record(ctx, country);
      co_await async::throw_if_aborted();
      if (!fetched) {
        // A 401 has signed the session out; a stale answer means it ended meanwhile.
        if (fetched.error().status() == 401 || fetched.error().is_stale()) {
          end_without_tunnel(*ctx, std::nullopt);
          co_return CountryOutcome::Ended;
        }
        const auto* api_error = std::get_if<api::ApiError>(&fetched.error());
        QN_WARN(backend_log_target, "connect({}) failed: {}", country,
                api_error ? api_error->display() : fetched.error().text());
        co_return CountryOutcome::Failed;
      }
      list = std::move(*fetched);
    }
    const auto outcome = co_await try_servers(ctx, list, attempt);
    if (outcome == ListOutcome::Connected) {
      co_return CountryOutcome::Connected;
    }
    if (outcome == ListOutcome::Ended) {
      co_return CountryOutcome::Ended;
    }
    // True once, after the cached list is used up, which allows the fetched pass. After that pass,
    // or when nothing was cached, it is false and the country has failed.
    if (!std::exchange(cached_pending, false)) {
      co_return CountryOutcome::Failed;
    }
  }
}

// Any reason other than Failed is shown as a denied administrator request.
ToastKind prepare_notice(const PrepareError& error) {
  if (const auto* failed = std::get_if<PrepareError::Failed>(&error.reason)) {
    return toast::ConnectFailed{failed->text};
  }
  return toast::AdminDenied{};
}

}  // namespace

asio::awaitable<void> connect_flow(std::shared_ptr<BackendContext> ctx,
                                   std::vector<std::string> countries,
                                   engine::RoutingSpec routing) {
  ctx->phase.store(ConnectionPhase::Connecting);
  send_event(*ctx, event::ConnectionState{connection::Connecting{}});

  PrepareReceiver pending = ctx->controller->prepare();
  // An empty answer means that the controller dropped the request without replying; it is treated
  // as a failure with the text "cancelled".
  auto answer = co_await pending.recv();
  co_await async::throw_if_aborted();
  PrepareOutcome prepared =
      answer ? std::move(*answer)
             : PrepareOutcome(std::unexpected(PrepareError{PrepareError::Failed{"cancelled"}}));
  if (!prepared) {
    // Unlike the other ends, the state comes before the notice here.
    ctx->controller->disconnect();
    ctx->phase.store(ConnectionPhase::Idle);
    send_event(*ctx, event::ConnectionState{connection::Disconnected{}});
    send_event(*ctx, event::Notice{prepare_notice(prepared.error())});
    co_return;
  }
  send_status_event(*ctx, false, std::nullopt);
  // Whatever its outcome: a failed refresh hands over the cached list, if any.
  if (routing.adblock) {
    // Awaited, so the refresh is over before the first server's start parameters are built.
    co_await refresh_adblock_list(ctx);
  }

  if (countries.empty()) {
    end_without_tunnel(*ctx, std::nullopt);
    co_return;
  }
  // Taken only after the empty check, since front() needs an element. It stays the first country
  // throughout, so a later success is reported as a fallback from it.
  const std::string requested = countries.front();
  for (std::size_t k = 0; k < countries.size(); ++k) {
    const std::string& country = countries[k];
    const Attempt attempt(country, requested, routing);
    const auto outcome = co_await try_country(ctx, attempt);
    // Connected and Ended have both sent their closing events already, so nothing is added here.
    if (outcome != CountryOutcome::Failed) {
      co_return;
    }
    // With "de" and "nl", a failed "de" announces the move to "nl" and pauses; a failed "nl" has
    // no successor and ends with AllFailed.
    if (k + 1 == countries.size()) {
      end_without_tunnel(*ctx, toast::AllFailed{});
      co_return;
    }
    send_event(*ctx, event::Notice{toast::CountryFailover{country, countries[k + 1]}});
    co_await async::sleep_for(ctx->options->timings.failover_pause);
    co_await async::throw_if_aborted();
  }
}

}  // namespace qn::backend
