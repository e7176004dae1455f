#include "backend/latencies.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "api/tcp_ping.hpp"
#include "backend/request_frame.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/timeout.hpp"
#include "base/log.hpp"

namespace qn::backend {

namespace {

constexpr std::uint16_t kDefaultPort = 443;

using PingAnswer = async::Oneshot<std::optional<std::uint32_t>>;

// Starts tcp_ping on the pool at once (an awaitable would start only when
// awaited). The receiver reads closed when the job could not run to its end.
PingAnswer::Receiver start_tcp_ping(const PingTarget& target, std::chrono::milliseconds timeout) {
  auto [sender, receiver] = PingAnswer::channel();
  try {
    async::BlockingPool::shared().submit(
        [sender = std::move(sender), host = target.host, port = target.port, timeout]() mutable {
          try {
            std::move(sender).send(api::tcp_ping(host, port, timeout));
          } catch (...) {
            // The sender goes unsent: the country is left out.
          }
        });
  } catch (const std::exception&) {
    // No pool thread: the dropped job closes the receiver.
  }
  return std::move(receiver);
}

asio::awaitable<Latencies> ping_from_here(std::shared_ptr<BackendContext> ctx,
                                          const std::vector<PingTarget>& targets) {
  std::vector<PingAnswer::Receiver> answers;
  answers.reserve(targets.size());
  for (const auto& target : targets) {
    answers.push_back(start_tcp_ping(target, ctx->options->timings.tcp_ping));
  }
  Latencies latencies;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto answer = co_await answers[i].recv();
    if (answer) {
      latencies[targets[i].country] = *answer;
    }
  }
  co_return latencies;
}

asio::awaitable<Latencies> ping_through_tunnel(std::shared_ptr<BackendContext> ctx,
                                               const std::vector<PingTarget>& targets) {
  Latencies latencies;
  std::vector<std::string> hosts;
  for (const auto& target : targets) {
    latencies[target.country] = std::nullopt;
    hosts.push_back(target.host_text());
  }
  auto receiver = ctx->controller->ping(std::move(hosts));
  if (!receiver) {
    QN_WARN(backend_log_target, "helper unavailable for protected ping; latencies unknown");
    co_return latencies;
  }
  auto answer = co_await async::with_timeout(receiver->recv(), ctx->options->timings.ping_answer);
  if (!answer || !*answer) {
    QN_WARN(backend_log_target, "protected ping got no answer from the helper; latencies unknown");
    co_return latencies;
  }
  const auto& entries = **answer;
  for (const auto& target : targets) {
    const auto host = target.host_text();
    const auto entry =
        std::ranges::find_if(entries, [&](const helper::PingEntry& e) { return e.host == host; });
    if (entry != entries.end()) {
      latencies[target.country] = entry->ms;
    }
  }
  co_return latencies;
}

// The results to send, or none when the server list failed.
asio::awaitable<std::optional<Latencies>> measure(std::shared_ptr<BackendContext> ctx,
                                                  bool manual) {
  // A named job: GCC 12 miscompiles a lambda temporary inside co_await.
  auto job = [api = ctx->api] { return api->servers(); };
  auto servers = co_await run_request(ctx, std::move(job));
  if (!servers) {
    // An automatic measurement without network stays quiet, and so does one whose
    // session ended meanwhile.
    if (!servers.error().is_stale() && (manual || !servers.error().is_network())) {
      send_event(*ctx, event::Notice{toast::PingFailed{}});
    }
    co_return std::nullopt;
  }
  const auto targets = ping_targets(servers->servers);
  if (ctx->phase.load() == ConnectionPhase::Connected) {
    auto latencies = co_await ping_through_tunnel(ctx, targets);
    co_return latencies;
  }
  auto latencies = co_await ping_from_here(ctx, targets);
  co_return latencies;
}

}  // namespace

std::string PingTarget::host_text() const { return fmt::format("{}:{}", host, port); }

std::vector<PingTarget> ping_targets(const std::vector<api::Server>& servers) {
  std::vector<PingTarget> targets;
  for (const auto& server : servers) {
    if (server.status != "online") {
      continue;
    }
    const bool taken = std::ranges::any_of(
        targets, [&](const PingTarget& target) { return target.country == server.country; });
    if (taken) {
      continue;
    }
    targets.push_back({server.country, server.hostname, server.port.value_or(kDefaultPort)});
  }
  return targets;
}

asio::awaitable<void> protected_ping(std::shared_ptr<BackendContext> ctx, bool manual) {
  if (ctx->ping_running.exchange(true)) {
    co_return;
  }
  send_event(*ctx, event::PingBusy{true});
  std::optional<Latencies> latencies;
  try {
    latencies = co_await measure(ctx, manual);
  } catch (...) {
    // Whatever ended the run, a later measurement must still be able to start.
    ctx->ping_running.store(false);
    throw;
  }
  if (latencies) {
    send_event(*ctx, event::PingResults{std::move(*latencies)});
  }
  ctx->ping_running.store(false);
  send_event(*ctx, event::PingBusy{false});
}

}  // namespace qn::backend
