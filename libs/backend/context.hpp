#pragma once

// The back end's shared state: held by the command loop and by every task, and
// alive until the last of them lets go. The plain mutexes are held only for a take,
// a store or a copy, never across a wait.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "api/records/client_cache.hpp"
#include "backend/account_files.hpp"
#include "backend/messages.hpp"
#include "backend/options.hpp"
#include "backend/vpn_controller.hpp"
#include "base/async/mutex.hpp"
#include "base/async/queue.hpp"
#include "base/async/task.hpp"

namespace qn::backend {

// Every line of the back end's own tasks.
inline constexpr std::string_view backend_log_target = "quorvanet::backend";

enum class ConnectionPhase : std::uint8_t {
  Idle = 0,        // no tunnel, no connect task working
  Connecting = 1,  // the connect flow is working
  Connected = 2,   // a tunnel is up
};

struct UsageState {
  api::Usage record;
  // What the current tunnel session has moved so far.
  std::uint64_t session_rx_bytes = 0;
  std::uint64_t session_tx_bytes = 0;
};

using BackendEventSender = async::UnboundedQueue<BackendEvent>::Sender;
// Asks the GUI to redraw; called from the back end's threads.
using Redraw = std::function<void()>;

struct BackendContext {
  BackendContext(asio::strand<asio::any_io_executor> strand, BackendEventSender events,
                 Redraw redraw, std::shared_ptr<api::ApiClient> api,
                 std::shared_ptr<const std::filesystem::path> cache_dir,
                 std::shared_ptr<VpnController> controller,
                 std::shared_ptr<const BackendOptions> options, UsageState usage);

  // The command loop and every task run here, one step at a time.
  const asio::strand<asio::any_io_executor> strand;
  // Used only through send_event and the helpers below.
  const BackendEventSender events;
  const Redraw redraw;
  const std::shared_ptr<api::ApiClient> api;
  const std::shared_ptr<const std::filesystem::path> cache_dir;
  // The cache files of the signed-in account, in cache_dir.
  const std::shared_ptr<const AccountFiles> account_files =
      std::make_shared<const AccountFiles>(api, cache_dir);
  // Chosen at start and never replaced.
  const std::shared_ptr<VpnController> controller;
  const std::shared_ptr<const BackendOptions> options;

  std::mutex connect_task_lock;
  std::optional<async::TaskHandle> connect_task;  // the running connect flow; at most one
  std::mutex payment_task_lock;
  std::optional<async::TaskHandle> payment_task;  // the running payment wait; at most one
  std::mutex browser_cancel_lock;
  // The latest browser sign-in's cancel flag; an older sign-in keeps its own.
  std::shared_ptr<std::atomic<bool>> browser_cancel = std::make_shared<std::atomic<bool>>(false);
  std::mutex usage_lock;
  UsageState usage;  // guarded by usage_lock
  // Held by the ad-block refresh for a whole refresh, so that refreshes never overlap.
  async::AsyncMutex adblock_lock;
  bool adblock_pushed = false;  // guarded by adblock_lock
  std::atomic<ConnectionPhase> phase{ConnectionPhase::Idle};
  std::atomic<bool> ping_running{false};  // owned by the latency measurement
};

// Queues the event, then asks the GUI to redraw once; a gone GUI is left alone.
void send_event(const BackendContext& ctx, BackendEvent event);

// ServiceStatus with whether the installed service program exists.
void send_status_event(const BackendContext& ctx, bool busy, std::optional<std::string> message);

// UsageTotals with a copy of the usage state and these rates, copied and sent under
// the usage lock so that totals never mix two updates.
void send_usage_totals(BackendContext& ctx, std::uint64_t rx_bps = 0, std::uint64_t tx_bps = 0);

// Writes usage.json from a copy taken under the usage lock.
void save_usage(BackendContext& ctx);

// Starts `body` on the context's strand.
async::TaskHandle spawn_task(const BackendContext& ctx, asio::awaitable<void> body);

// Aborts the running payment wait, sends PaymentWait with `url` and starts a new
// wait in its place.
void start_payment_wait(const std::shared_ptr<BackendContext>& ctx, std::string url);

}  // namespace qn::backend
