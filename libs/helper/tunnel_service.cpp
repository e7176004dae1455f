#include "helper/tunnel_service.hpp"

#include <signal.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/async/notify.hpp"
#include "base/async/semaphore.hpp"
#include "base/async/task.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "helper/command_session.hpp"
#include "helper/host_changes.hpp"
#include "helper/ipc_endpoint.hpp"
#include "helper/log_targets.hpp"
#include "helper/network_recovery.hpp"
#include "helper/refusal_log.hpp"
#include "helper/tunnel_commands.hpp"
#include "helper/user_ids.hpp"

namespace qn::helper {

namespace {

using asio::local::stream_protocol;

// Accept fails for a while when any local user fills the descriptor table; the
// service and the owner's tunnel must outlive that.
constexpr auto accept_retry_delay = std::chrono::milliseconds(100);

// The admitted clients' tasks, ended before the service returns.
class ClientTasks {
 public:
  void add(async::TaskHandle task) {
    std::erase_if(tasks_, [](const async::TaskHandle& t) { return t.is_finished(); });
    tasks_.push_back(std::move(task));
  }
  asio::awaitable<void> end_all() {
    for (const auto& task : tasks_) {
      task.abort();
    }
    for (const auto& task : tasks_) {
      co_await task.join();
    }
    tasks_.clear();
  }

 private:
  std::vector<async::TaskHandle> tasks_;
};

asio::awaitable<void> serve_admitted(std::string label, stream_protocol::socket socket,
                                     ServiceContext context) {
  auto halves = async::split(std::move(socket));
  if (!halves) {
    QN_WARN(service_log_target, "client session ended: {:#}", halves.error());
    co_return;
  }
  co_await run_service_client(std::move(label), std::move(halves->first), std::move(halves->second),
                              std::move(context));
}

// SIGTERM or Ctrl-C, waited for once for the whole accept loop: when a signal and
// a connection complete in one pass, the loop takes the connection and still
// sees the signal on its next pass.
class StopSignal {
 public:
  explicit StopSignal(asio::signal_set& signals) : state_(std::make_shared<State>()) {
    signals.async_wait([state = state_](const asio::error_code& ec, int) {
      if (!ec) {
        state->stopped = true;
        state->notify.notify();
      }
    });
  }
  // Counts as a signal already come.
  void set() { state_->stopped = true; }

  bool stopped() const { return state_->stopped; }
  // Returns when `op` completes (true) or the signal comes first (false), which
  // cancels `op`.
  template <class T>
  asio::awaitable<std::optional<T>> unless_stopped(asio::awaitable<T> op) {
    using namespace asio::experimental::awaitable_operators;
    // Read before the flag: a signal after that read moves the epoch past it.
    const auto seen = state_->notify.epoch();
    if (state_->stopped) {
      co_return std::nullopt;
    }
    auto first = co_await (std::move(op) || state_->notify.wait(seen));
    if (first.index() == 1) {
      co_return std::nullopt;
    }
    co_return std::move(std::get<0>(first));
  }

 private:
  struct State {
    std::atomic<bool> stopped{false};
    async::Notify notify;
  };
  std::shared_ptr<State> state_;
};

// One accepted connection: its own task, admitted or refused.
void hand_over(stream_protocol::socket socket, std::optional<std::uint32_t> owner,
               const ServiceContext& context, ClientTasks& clients, RefusalLog& refusals) {
  const auto executor = socket.get_executor();
  const auto peer = peer_uid(socket.native_handle());
  if (service_admits(owner, peer)) {
    clients.add(
        async::spawn(executor, serve_admitted(client_label(peer), std::move(socket), context)));
    return;
  }
  refusals.refused(peer, owner);
  async::spawn(executor, reply_not_owner(std::move(socket)));
}

}  // namespace

bool service_admits(std::optional<std::uint32_t> owner, std::optional<std::uint32_t> peer_uid) {
  return peer_uid && (*peer_uid == 0 || *peer_uid == owner);
}

std::string client_label(std::optional<std::uint32_t> peer_uid) {
  return "uid " + debug_option(peer_uid);
}

asio::awaitable<Result<void>> service_main(std::optional<std::uint32_t> owner,
                                           const Environment& env) {
  using namespace asio::experimental::awaitable_operators;
  restore_network_journal();
  owner = service_owner(owner, env);
  const auto executor = co_await asio::this_coro::executor;
  auto listening = listen_in_directory(executor, std::filesystem::path(service_socket_dir), 0755,
                                       service_socket_name, 0666);
  HelperListener listener = QN_CO_TRY(std::move(listening));
  QN_INFO(service_log_target, "service listening on {}", listener.path.string());
  const ServiceContext context(std::make_shared<async::AsyncSemaphore>(1));

  asio::signal_set signals(executor);
  asio::error_code ec;
  signals.add(SIGTERM, ec);
  if (ec) {
    co_return Error::from_error_code(ec);
  }
  signals.add(SIGINT, ec);
  StopSignal stop(signals);
  // Without Ctrl-C the service could not be stopped from a terminal: it stops as
  // if Ctrl-C had come.
  if (ec) {
    stop.set();
  }

  ClientTasks clients;
  RefusalLog refusals;
  asio::steady_timer retry(executor);
  while (!stop.stopped()) {
    auto accepted = co_await stop.unless_stopped(
        listener.acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable)));
    if (!accepted) {
      break;
    }
    auto [accept_error, socket] = std::move(*accepted);
    if (!accept_error) {
      hand_over(std::move(socket), owner, context, clients, refusals);
      continue;
    }
    QN_WARN(service_log_target, "accept failed: {}", Error::from_error_code(accept_error));
    retry.expires_after(accept_retry_delay);
    (void)co_await stop.unless_stopped(
        retry.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  }
  // Held across the end of the client's tasks, so that its tunnel is still there to
  // be stopped here, on the blocking pool while the runtime runs, rather than
  // wherever its record happens to be dropped.
  const auto served = context.admitted_client->current();
  co_await clients.end_all();
  if (served) {
    co_await stop_tunnel_blocking(*served);
  }
  co_await finish_host_changes();
  ::unlink(listener.path.c_str());
  co_return Result<void>();
}

}  // namespace qn::helper
