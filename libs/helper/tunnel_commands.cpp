#include "helper/tunnel_commands.hpp"

#include <fmt/format.h>

#include <asio/this_coro.hpp>
#include <cstdint>
#include <utility>
#include <variant>

#include "base/async/blocking_pool.hpp"
#include "base/async/mutex.hpp"
#include "base/async/task.hpp"
#include "base/ip_text.hpp"
#include "base/log.hpp"
#include "helper/host_changes.hpp"
#include "helper/host_ping.hpp"
#include "helper/log_targets.hpp"
#include "helper/routing.hpp"
#include "helper/routing_update.hpp"
#include "helper/session_config.hpp"
#include "helper/session_tasks.hpp"

namespace qn::helper {

namespace {

// One tunnel start at a time in the process, first come first served. A start
// that was superseded still holds the host's state lock while it resolves, probes
// or stops what it built; the next start would find that lock taken.
async::AsyncMutex& start_gate() {
  static async::AsyncMutex gate;
  return gate;
}

// Returns once `session` is stopped and destroyed; when this wait is cancelled
// the stop still runs to its end, and the process waits for it before it exits.
asio::awaitable<void> stop_on_pool(net::Session session) {
  // Named first: GCC 12 miscompiles a closure made inside the co_await.
  auto job = [session = std::move(session), change = begin_host_change()]() mutable {
    try {
      net::Session stopping = std::move(session);
      (void)stopping.stop();
    } catch (...) {
      // The tunnel is gone either way; nothing waits for how it went.
    }
  };
  co_await async::run_blocking(std::move(job));
}

struct StartJob {
  net::SessionConfig config;
  std::string server;
  std::uint64_t generation = 0;
};

asio::awaitable<void> run_start(StartJob job, CommandContext context) {
  const HostChange change = begin_host_change();
  try {
    const auto gate = co_await start_gate().lock();
    {
      const auto guard = co_await context.shared->lock.lock();
      if (context.shared->state.generation != job.generation) {
        co_return;
      }
    }
    auto started = co_await context.start_tunnel(std::move(job.config));
    const auto guard = co_await context.shared->lock.lock();
    HelperState& state = context.shared->state;
    if (state.generation != job.generation) {
      if (started) {
        co_await stop_on_pool(std::move(*started));
      }
      co_return;
    }
    if (!started) {
      QN_WARN(log_target, "session to {} failed: {:#}", job.server, started.error());
      context.events.send(event::State{TunnelState::Failed, started.error().full()});
      co_return;
    }
    auto detail = node_address_detail(started->direct_extras());
    state.tunnel = std::move(*started);
    context.events.send(event::State{TunnelState::Connected, std::move(detail)});
  } catch (...) {
    log_task_end("start");
  }
}

asio::awaitable<AfterCommand> handle(const CommandContext& context, command::Start command) {
  // A running tunnel goes first; a second start is never refused.
  co_await stop_tunnel_blocking(*context.shared);
  std::uint64_t generation = 0;
  std::optional<Result<net::SessionConfig>> config;
  {
    const auto guard = co_await context.shared->lock.lock();
    HelperState& state = context.shared->state;
    generation = ++state.generation;
    // Kept even when the parameters are then refused.
    state.routing = command.params.routing;
    config = build_session_config(command.params, state.adblock_domains);
  }
  if (!*config) {
    context.events.send(event::State{TunnelState::Failed, config->error().full()});
    co_return AfterCommand::ReadOn;
  }
  context.events.send(event::State{TunnelState::Probing, std::nullopt});
  QN_INFO(log_target, "starting session to {}", command.params.server);
  StartJob job{std::move(**config), std::move(command.params.server), generation};
  const auto executor = co_await asio::this_coro::executor;
  // Detached: the session reads on while the tunnel comes up.
  async::spawn(executor, run_start(std::move(job), context));
  co_return AfterCommand::ReadOn;
}

asio::awaitable<AfterCommand> handle(const CommandContext& context,
                                     command::UpdateRouting command) {
  {
    const auto guard = co_await context.shared->lock.lock();
    context.shared->state.routing = std::move(command.routing);
    apply_routing_update(context.shared->state);
  }
  context.events.send(event::Result{"update_routing", true, std::nullopt});
  co_return AfterCommand::ReadOn;
}

asio::awaitable<AfterCommand> handle(const CommandContext& context, command::SetAdblock command) {
  {
    const auto guard = co_await context.shared->lock.lock();
    context.shared->state.adblock_domains = keep_valid_domains(command.domains);
    apply_routing_update(context.shared->state);
  }
  context.events.send(event::Result{"set_adblock", true, std::nullopt});
  co_return AfterCommand::ReadOn;
}

asio::awaitable<AfterCommand> handle(const CommandContext& context, command::Ping command) {
  std::shared_ptr<engine::Protect> protect;
  {
    const auto guard = co_await context.shared->lock.lock();
    if (const auto& tunnel = context.shared->state.tunnel) {
      protect = tunnel->engine()->outbound()->protect;
    }
  }
  const auto executor = co_await asio::this_coro::executor;
  // Detached: its "ping_result" comes when the slowest host is measured.
  async::spawn(executor, ping_hosts(std::move(command.hosts), std::move(protect), context.events));
  co_return AfterCommand::ReadOn;
}

asio::awaitable<AfterCommand> handle(const CommandContext& context, command::Stop) {
  co_await stop_tunnel_blocking(*context.shared);
  context.events.send(event::State{TunnelState::Stopped, std::nullopt});
  context.events.send(event::Result{"stop", true, std::nullopt});
  co_return AfterCommand::ReadOn;
}

// The line itself was the sign of life.
asio::awaitable<AfterCommand> handle(const CommandContext&, command::Heartbeat) {
  co_return AfterCommand::ReadOn;
}

asio::awaitable<AfterCommand> handle(const CommandContext&, command::Shutdown) {
  co_return AfterCommand::EndSession;
}

}  // namespace

asio::awaitable<AfterCommand> handle_command(const CommandContext& context, HelperCommand command) {
  return std::visit([&context](auto&& c) { return handle(context, std::forward<decltype(c)>(c)); },
                    std::move(command));
}

asio::awaitable<void> stop_tunnel_blocking(SharedHelperState& shared) {
  std::optional<net::Session> tunnel;
  {
    const auto guard = co_await shared.lock.lock();
    ++shared.state.generation;
    tunnel.swap(shared.state.tunnel);
  }
  if (tunnel) {
    co_await stop_on_pool(std::move(*tunnel));
  }
}

std::optional<std::string> node_address_detail(const std::vector<std::string>& node_entries) {
  for (const std::string& entry : node_entries) {
    if (parse_ipv4(entry)) {
      return entry;
    }
  }
  return std::nullopt;
}

}  // namespace qn::helper
