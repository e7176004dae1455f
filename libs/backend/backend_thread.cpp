/*
 * A detached thread runs the back end, joined to its handle by two queues and a shared End. The
 * thread builds the API client, usage record, controller and context, starts the command loop on a
 * strand, and blocks until that loop finishes. Closing the command queue begins the shut-down: the
 * workers are stopped and joined, the context is released, and End is signalled last. That order
 * lets close_and_wait report a thread that has finished its work.
 */
#include "backend/backend_thread.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "backend/helper_controller.hpp"
#include "backend/mock_controller.hpp"
#include "backend/usage_accounting.hpp"
#include "base/build_info.hpp"
#include "base/log.hpp"
#include "base/thread_name.hpp"
#include "store/cache.hpp"
#include "store/paths.hpp"

namespace qn::backend {

namespace {

// Also passed to the io_context as its concurrency hint. With two workers, handlers outside the
// strand can run at the same time as the command loop.
constexpr int worker_threads = 2;

}  // namespace

// Set once, by the thread's last act.
struct BackendHandle::End {
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false;

  // The flag changes under the lock, so a waiter cannot miss it between testing the flag and going
  // to sleep.
  void signal() {
    std::scoped_lock guard(lock);
    ended = true;
    changed.notify_all();
  }
  // The predicate covers a signal that came before the wait and wake-ups without one. On a timeout
  // the flag's current value is returned.
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, timeout, [this] { return ended; });
  }
};

namespace {

std::shared_ptr<VpnController> choose_controller(const asio::any_io_executor& executor,
                                                 const BackendOptions& options) {
  const Environment& environment = *options.environment;
  // Only the variable's presence is tested here; its content does not matter to this choice.
  if (environment.get("QUORVANET_MOCK")) {
    MockOptions mock = options.mock;
    // Handed over as a plain pointer, so the environment must outlive the controller that is given
    // it.
    mock.environment = &environment;
    return std::make_shared<MockVpnController>(executor, std::move(mock));
  }
  TunnelSideOptions tunnel;
  tunnel.service_socket = options.service_socket;
  tunnel.helper_program = options.helper_program;
  tunnel.environment = &environment;
  // The argument of value_or is worked out even when the options name a directory, so
  // store::runtime_dir runs either way.
  return std::make_shared<HelperVpnController>(
      executor, options.runtime_dir.value_or(store::runtime_dir(environment)), std::move(tunnel));
}

std::shared_ptr<api::ApiClient> make_api_client(const BackendOptions& options,
                                                std::optional<std::string> token,
                                                std::string_view language,
                                                std::optional<std::string> device_id) {
  api::ApiClientOptions client_options;
  client_options.ca_file = options.ca_file;
  auto api = std::make_shared<api::ApiClient>(options.base_urls, std::string(program_version),
                                              std::move(client_options));
  api->set_token(std::move(token));
  api->set_language(language);
  api->set_device_id(std::move(device_id));
  return api;
}

// Everything the new thread takes over, gathered so that one move carries it across. The options
// are shared and const, since the context keeps them too.
struct ThreadStart {
  BackendEventSender events;
  Redraw redraw;
  BackendCommandReceiver commands;
  std::optional<std::string> token;
  std::string language;
  std::optional<std::string> device_id;
  std::shared_ptr<const BackendOptions> options;
};

void backend_thread_main(ThreadStart start) {
  asio::io_context io(worker_threads);
  // Without this guard the workers would find nothing to do, and run() could return before the
  // command loop is spawned.
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> workers;
  for (int i = 0; i < worker_threads; ++i) {
    workers.emplace_back([&io] { io.run(); });
  }

  const BackendOptions& options = *start.options;
  auto api =
      make_api_client(options, std::move(start.token), start.language, std::move(start.device_id));
  auto cache_dir = std::make_shared<const std::filesystem::path>(
      options.cache_dir.value_or(store::cache_dir(*options.environment)));
  UsageState usage;
  usage.record =
      store::read_cache<api::Usage>(*cache_dir, store::usage_cache).value_or(api::Usage{});
  // The stored record may date from an earlier day, so it is rolled against the clock before the
  // context takes it. A missing or unreadable file starts from a default record.
  roll_usage_day(usage.record, options.clock->now());
  auto controller = choose_controller(io.get_executor(), options);
  if (options.wrap_controller_for_test) {
    controller = options.wrap_controller_for_test(std::move(controller));
  }
  // The strand keeps the command loop's steps from running at the same time on both workers.
  auto ctx = std::make_shared<BackendContext>(
      asio::make_strand(asio::any_io_executor(io.get_executor())), std::move(start.events),
      std::move(start.redraw), std::move(api), std::move(cache_dir), std::move(controller),
      start.options, std::move(usage));

  // The completion handler refers to this local. It stays valid because the workers are joined
  // before the function returns.
  std::promise<void> loop_done;
  asio::co_spawn(ctx->strand, backend_main(ctx, std::move(start.commands)),
                 [&loop_done](const std::exception_ptr& failure) {
                   // A loop that failed is logged and then counts as finished, so the wait below
                   // is released and the normal shut-down follows.
                   if (failure) {
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& e) {
                       QN_ERROR(backend_log_target, "command loop failed: {}", e.what());
                     }
                   }
                   loop_done.set_value();
                 });
  loop_done.get_future().wait();

  // Tasks still pending (the stuck request, the watchers) go with the io_context,
  // after the workers are gone and before the thread says it has ended.
  io.stop();
  for (auto& worker : workers) {
    worker.join();
  }
  // Gives up this function's reference while the io_context still exists. References held by
  // pending tasks go when that is destroyed on return.
  ctx.reset();
}

}  // namespace

BackendHandle::BackendHandle(CommandSender commands, EventReceiver events, std::shared_ptr<End> end)
    : commands_(std::move(commands)), events_(std::move(events)), end_(std::move(end)) {}

BackendHandle::~BackendHandle() = default;

void BackendHandle::send(BackendCommand command) const {
  // Empty once close_and_wait has dropped the sender, so a later send does nothing.
  if (commands_) {
    commands_->send(std::move(command));
  }
}

std::optional<BackendEvent> BackendHandle::try_recv() {
  auto event = events_.try_recv();
  // The queue's reason for having no event is not passed on; the caller sees nullopt whatever it
  // was.
  if (!event) {
    return std::nullopt;
  }
  return std::move(*event);
}

bool BackendHandle::close_and_wait(std::chrono::milliseconds timeout) {
  // Dropping the sender is what closes the channel, so it must come before the wait. A second call
  // finds it already empty and just waits again, which lets a caller poll with a short timeout.
  commands_.reset();
  return end_->wait(timeout);
}

BackendHandle start_backend(Redraw redraw, std::optional<std::string> token, std::string language,
                            std::optional<std::string> device_id, BackendOptions options) {
  auto [event_sender, event_receiver] = async::UnboundedQueue<BackendEvent>::channel();
  auto [command_sender, command_receiver] = async::UnboundedQueue<BackendCommand>::channel();
  auto end = std::make_shared<BackendHandle::End>();
  ThreadStart start{std::move(event_sender),
                    std::move(redraw),
                    std::move(command_receiver),
                    std::move(token),
                    std::move(language),
                    std::move(device_id),
                    std::make_shared<const BackendOptions>(std::move(options))};
  try {
    // The closure is mutable because start is moved out of it. It copies end, as the handle
    // returned below needs the same object.
    start_named_thread("backend", [start = std::move(start), end]() mutable {
      backend_thread_main(std::move(start));
      // Comes after backend_thread_main has returned, so its io_context and other locals are
      // already destroyed when a waiter is told.
      end->signal();
    }).detach();
  } catch (const std::system_error&) {
    // Like any other crash: the terminate hook logs it, naming what failed.
    try {
      // Thrown only to be the current exception when std::terminate runs, which gives the
      // terminate hook a text to log.
      throw std::runtime_error("backend thread");
    } catch (...) {
      std::terminate();
    }
  }
  return BackendHandle(std::move(command_sender), std::move(event_receiver), std::move(end));
}

HandleForTest handle_over_channels_for_test(BackendHandle::CommandSender commands,
                                            BackendHandle::EventReceiver events) {
  // No thread is started. The handle and the closure share this object, so either may be destroyed
  // first.
  auto end = std::make_shared<BackendHandle::End>();
  return {BackendHandle(std::move(commands), std::move(events), end), [end] { end->signal(); }};
}

}  // namespace qn::backend
