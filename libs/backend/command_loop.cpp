#include "backend/command_loop.hpp"

#include <optional>
#include <utility>

#include "base/async/timeout.hpp"

namespace qn::backend {

namespace {

// Takes the stored task handle, if any, leaving none.
std::optional<async::TaskHandle> take_task(std::mutex& lock,
                                           std::optional<async::TaskHandle>& slot) {
  std::scoped_lock guard(lock);
  return std::exchange(slot, std::nullopt);
}

void abort_task(std::mutex& lock, std::optional<async::TaskHandle>& slot) {
  // Aborted after the lock is let go: on the strand the abort runs at once.
  if (auto task = take_task(lock, slot)) {
    task->abort();
  }
}

// One overload per command.
struct CommandHandler {
  const std::shared_ptr<BackendContext>& ctx;

  void operator()(command::SetToken&& c) const { ctx->api->set_token(std::move(c.token)); }

  void operator()(command::SetLanguage&& c) const { ctx->api->set_language(c.code); }

  void operator()(command::CancelBrowserSignIn&&) const {
    std::scoped_lock lock(ctx->browser_cancel_lock);
    ctx->browser_cancel->store(true);
  }

  void operator()(command::Disconnect&&) const {
    abort_task(ctx->connect_task_lock, ctx->connect_task);
    ctx->phase.store(ConnectionPhase::Idle);
    ctx->controller->disconnect();
    save_usage(*ctx);
    send_event(*ctx, event::ConnectionState{connection::Disconnected{}});
    send_usage_totals(*ctx);
  }

  void operator()(command::CancelPaymentWait&&) const {
    abort_task(ctx->payment_task_lock, ctx->payment_task);
    send_event(*ctx, event::PaymentWait{std::nullopt});
  }

  // TEMPORARY: commands whose tasks are not built yet are dropped. Each one gets
  // its own overload above as its task lands; the last of them removes this.
  template <class Pending>
  void operator()(Pending&&) const {}
};

}  // namespace

void handle_command(const std::shared_ptr<BackendContext>& ctx, BackendCommand command) {
  std::visit(CommandHandler{ctx}, std::move(command));
}

asio::awaitable<void> backend_main(std::shared_ptr<BackendContext> ctx,
                                   BackendCommandReceiver commands) {
  send_usage_totals(*ctx);
  send_status_event(*ctx, false, std::nullopt);
  for (;;) {
    auto command = co_await commands.recv();
    if (!command) {
      break;
    }
    handle_command(ctx, std::move(*command));
  }
  ctx->controller->disconnect();
  ctx->controller->shutdown();
  co_await async::sleep_for(ctx->options->timings.shutdown_pause);
  save_usage(*ctx);
}

}  // namespace qn::backend
