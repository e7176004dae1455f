/*
 * Turns each command taken from the GUI's queue into a short action on the shared context or a
 * coroutine spawned on its strand. backend_main sends the opening events, starts the usage watcher
 * and the periodic account refresh, then passes commands to handle_command, which visits the
 * matching CommandHandler overload. Connect and payment tasks keep a handle in the context, so a
 * later command can abort them; the other tasks are detached. Handlers never wait, so a slow
 * request cannot hold up the next command. Once the queue ends, the tunnel side is shut down
 * before the last usage save.
 */
#include "backend/command_loop.hpp"

#include <optional>
#include <utility>

#include "backend/account_refresh.hpp"
#include "backend/browser_open.hpp"
#include "backend/checkout.hpp"
#include "backend/connect_flow.hpp"
#include "backend/device_removal.hpp"
#include "backend/latencies.hpp"
#include "backend/payment_wait.hpp"
#include "backend/redeem.hpp"
#include "backend/request_tasks.hpp"
#include "backend/routing_list_refresh.hpp"
#include "backend/service_manage.hpp"
#include "backend/sign_in_tasks.hpp"
#include "backend/update_check.hpp"
#include "backend/update_routing.hpp"
#include "backend/usage_watcher.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/async/timeout.hpp"
#include "base/text.hpp"

namespace qn::backend {

namespace {

// Deletes on the blocking pool, since file work on the strand would hold up every other task
// there.
asio::awaitable<void> remove_account_files(std::shared_ptr<const AccountFiles> files) {
  auto remove = [files = std::move(files)] { files->remove_all(); };
  co_await async::run_blocking(std::move(remove));
}

// Takes the stored task handle, if any, leaving none.
std::optional<async::TaskHandle> take_task(std::mutex& lock,
                                           std::optional<async::TaskHandle>& slot) {
  // The slot is emptied under the lock, so a handle goes to one taker only and a second call finds
  // none.
  std::scoped_lock guard(lock);
  return std::exchange(slot, std::nullopt);
}

// Does nothing when the slot is empty, so callers need not know whether a task is running.
void abort_task(std::mutex& lock, std::optional<async::TaskHandle>& slot) {
  // Aborted after the lock is let go: on the strand the abort runs at once.
  if (auto task = take_task(lock, slot)) {
    task->abort();
  }
}

// One overload per command.
struct CommandHandler {
  // A reference is enough because the handler lives for one visit; tasks that outlast it are given
  // their own copy of the shared pointer.
  const std::shared_ptr<BackendContext>& ctx;

  void operator()(command::SetToken&& c) const {
    // Read before the replacement, because the check below needs the outgoing token. A first
    // sign-in has none and so removes no files.
    const auto held = ctx->api->token();
    ctx->api->set_token(std::move(c.token));
    // The session that ended takes its files along; the token went first, so no
    // late answer of it writes one again.
    if (held && held != ctx->api->token()) {
      spawn_task(*ctx, remove_account_files(ctx->account_files));
    }
  }

  void operator()(command::SetLanguage&& c) const { ctx->api->set_language(c.code); }

  void operator()(command::CancelBrowserSignIn&&) const {
    std::scoped_lock lock(ctx->browser_cancel_lock);
    // Sets the flag of the latest browser sign-in. With none running this has no later effect,
    // since each new sign-in installs a fresh flag.
    ctx->browser_cancel->store(true);
  }

  // The connect flow is aborted first, otherwise it could go on to its next server after the
  // disconnect. Usage is saved before the GUI hears of the end, and the closing totals carry zero
  // rates, the default arguments.
  void operator()(command::Disconnect&&) const {
    abort_task(ctx->connect_task_lock, ctx->connect_task);
    ctx->phase.store(ConnectionPhase::Idle);
    ctx->controller->disconnect();
    save_usage(*ctx);
    send_event(*ctx, event::ConnectionState{connection::Disconnected{}});
    send_usage_totals(*ctx);
  }

  // A new connect replaces the running one: the old flow is aborted and its handle taken before
  // the new flow is spawned, so two flows never compete for the controller.
  void operator()(command::Connect&& c) const {
    if (auto running = take_task(ctx->connect_task_lock, ctx->connect_task)) {
      running->abort();
    }
    // An aborted flow leaves at its next wait without reaching its own disconnect, so a
    // half-started attempt is torn down here. In the Connected phase no attempt is pending and the
    // tunnel is left to the new flow.
    if (ctx->phase.load() != ConnectionPhase::Connected) {
      ctx->controller->disconnect();
    }
    auto task = spawn_task(*ctx, connect_flow(ctx, std::move(c.countries), std::move(c.routing)));
    std::scoped_lock lock(ctx->connect_task_lock);
    // One found here is dropped, which leaves its task running.
    ctx->connect_task = std::move(task);
  }

  // The empty PaymentWait is sent even when no wait was running, so the GUI leaves its waiting
  // state in either case.
  void operator()(command::CancelPaymentWait&&) const {
    abort_task(ctx->payment_task_lock, ctx->payment_task);
    send_event(*ctx, event::PaymentWait{std::nullopt});
  }

  void operator()(command::RefreshAccount&&) const { spawn_task(*ctx, refresh_account(ctx)); }

  void operator()(command::PingServers&& c) const {
    spawn_task(*ctx, protected_ping(ctx, c.manual));
  }

  void operator()(command::PayOnWebsite&&) const {
    std::string url = ctx->options->web_base + "/payment/";
    // The loop never waits for the browser; the wait shows the page either way.
    start_opening_in_browser(*ctx, url);
    // The last use of the address, so it is moved only after the opener has been given it.
    start_payment_wait(ctx, std::move(url));
  }

  void operator()(command::CheckUpdate&&) const { spawn_task(*ctx, check_update_task(ctx)); }

  void operator()(command::ManageService&& c) const {
    spawn_task(*ctx, service_install_task(ctx, c.install));
  }

  // Dropped in the other phases: there is no reported tunnel to update, and the next Connect
  // brings its own routing.
  void operator()(command::UpdateRouting&& c) const {
    if (ctx->phase.load() == ConnectionPhase::Connected) {
      spawn_task(*ctx, update_routing_task(ctx, std::move(c.routing)));
    }
  }

  void operator()(command::RefreshRoutingList&& c) const {
    // Lower-cased so that spellings such as "Ads" and "ads" ask for the same list.
    spawn_task(*ctx, refresh_routing_list(ctx, ascii_lower(c.slug), c.force));
  }

  void operator()(command::SignIn&& c) const { start(sign_in_task(ctx, std::move(c))); }

  void operator()(command::SignInWithCode&& c) const {
    start(pair_sign_in_task(ctx, std::move(c)));
  }

  // The flag is shared by the context, where CancelBrowserSignIn sets it, and by the task that
  // receives it. A new flag per sign-in means that cancelling the latest one does not touch an
  // earlier one.
  void operator()(command::SignInWithBrowser&& c) const {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
      // A sign-in still running keeps its own, older flag.
      std::scoped_lock lock(ctx->browser_cancel_lock);
      // Installed before the task starts, so a cancel that arrives right after this command
      // reaches the right flag.
      ctx->browser_cancel = cancel;
    }
    // Sent ahead of the spawn, so the busy state comes before anything the task itself reports.
    send_event(*ctx, event::SignInBusy{true});
    start(browser_sign_in_task(ctx, std::move(c.texts), std::move(cancel)));
  }

  // The request tasks: each command its own detached task.
  void operator()(command::RefreshCountries&&) const { start(refresh_countries_task(ctx)); }
  void operator()(command::LoadPlans&& c) const { start(load_plans_task(ctx, std::move(c))); }
  void operator()(command::Checkout&& c) const { start(checkout_task(ctx, std::move(c))); }
  void operator()(command::RedeemCode&& c) const { start(redeem_task(ctx, std::move(c))); }
  void operator()(command::LoadTickets&&) const { start(load_tickets_task(ctx)); }
  void operator()(command::OpenTicket&& c) const { start(open_ticket_task(ctx, std::move(c))); }
  void operator()(command::CreateTicket&& c) const { start(create_ticket_task(ctx, std::move(c))); }
  void operator()(command::ReplyTicket&& c) const { start(reply_ticket_task(ctx, std::move(c))); }
  void operator()(command::LoadReferrals&&) const { start(load_referrals_task(ctx)); }
  void operator()(command::LoadDevices&&) const { start(load_devices_task(ctx)); }
  void operator()(command::RemoveDevice&& c) const { start(remove_device_task(ctx, c)); }
  void operator()(command::GetPairCode&&) const { start(pair_code_task(ctx)); }
  void operator()(command::GetHappLink&&) const { start(happ_link_task(ctx)); }

  // Detached: nothing stops a request task while the back end runs.
  void start(asio::awaitable<void> task) const { spawn_task(*ctx, std::move(task)); }
};

}  // namespace

void handle_command(const std::shared_ptr<BackendContext>& ctx, BackendCommand command) {
  // The command is moved in, so each overload owns its alternative and can move strings and lists
  // on into its task. A command without an overload does not compile.
  std::visit(CommandHandler{ctx}, std::move(command));
}

asio::awaitable<void> backend_main(std::shared_ptr<BackendContext> ctx,
                                   BackendCommandReceiver commands) {
  send_usage_totals(*ctx);
  // The subscription is made while the argument is built, before the first command is served, so
  // the watcher misses no event of the first connect.
  spawn_task(*ctx, usage_watcher(ctx, ctx->controller->subscribe()));
  spawn_task(*ctx, periodic_account_refresh(ctx));
  send_status_event(*ctx, false, std::nullopt);
  for (;;) {
    auto command = co_await commands.recv();
    // An empty result means that the queue is closed and drained; commands sent before the GUI
    // went away have been served by then.
    if (!command) {
      break;
    }
    handle_command(ctx, std::move(*command));
  }
  ctx->controller->disconnect();
  ctx->controller->shutdown();
  // Other tasks on the strand can still run during this pause, so usage they record before it ends
  // is part of the save below.
  co_await async::sleep_for(ctx->options->timings.shutdown_pause);
  save_usage(*ctx);
}

}  // namespace qn::backend
