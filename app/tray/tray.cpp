#include "tray/tray.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "base/thread_name.hpp"
#include "base/unique_fd.hpp"
#include "tray/tray_item.hpp"

namespace quorvanet::tray {

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";
// The first frame waits for the registration; a wedged watcher must not hold it long.
constexpr auto watcher_timeout = std::chrono::seconds(3);

using Outcome = std::optional<std::string>;  // the failure's text; none when serving

}  // namespace

// What the GUI and the tray thread share: the next state and the stop request in
// a locked slot, and the eventfd that tells the thread to look at it.
struct TrayHandle::Shared {
  std::mutex lock;
  std::optional<TrayState> next;  // guarded by lock
  bool stop = false;              // guarded by lock
  qn::UniqueFd wake;
  std::thread thread;
  std::future<void> ended;

  void signal() const {
    const std::uint64_t one = 1;
    // A full counter already wakes the thread.
    [[maybe_unused]] const auto written = ::write(wake.get(), &one, sizeof one);
  }
};

namespace {

struct Served {
  std::unique_ptr<sdbus::IConnection> bus;
  std::unique_ptr<TrayItem> item;  // exported on bus

  // The objects go before their connection; the name goes with it.
  void drop() {
    item.reset();
    bus.reset();
  }
};

// Connects, takes the item's name, exports it and registers it with the watcher.
Outcome start_serving(Served& served, const TrayOptions& options, TrayState first,
                      TrayCommands::Sender commands) {
  const std::string name = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
  std::unique_ptr<sdbus::IProxy> watcher;
  try {
    served.bus = options.bus_address
                     ? sdbus::createSessionBusConnectionWithAddress(*options.bus_address)
                     : sdbus::createSessionBusConnection();
    served.bus->setMethodCallTimeout(watcher_timeout);
    served.bus->requestName(name);
    served.item = std::make_unique<TrayItem>(*served.bus, std::move(first), std::move(commands),
                                             options.redraw);
    watcher = sdbus::createProxy(*served.bus, watcher_name, watcher_path);
  } catch (const sdbus::Error& e) {
    return e.getMessage();
  }
  try {
    watcher->callMethod("RegisterStatusNotifierItem")
        .onInterface(watcher_interface)
        .withArguments(name);
  } catch (const sdbus::Error& e) {
    return fmt::format("failed to register to the StatusNotifierWatcher: {}", e.getMessage());
  }
  try {
    const bool host =
        watcher->getProperty("IsStatusNotifierHostRegistered").onInterface(watcher_interface);
    if (!host) {
      return "no StatusNotifierHost exists";
    }
  } catch (const sdbus::Error& e) {
    return e.getMessage();
  }
  return std::nullopt;
}

// Takes the stop request, or else the newest state, out of the slot.
std::pair<bool, std::optional<TrayState>> take(TrayHandle::Shared& shared) {
  std::uint64_t count = 0;
  [[maybe_unused]] const auto read = ::read(shared.wake.get(), &count, sizeof count);
  std::scoped_lock guard(shared.lock);
  return {shared.stop, std::exchange(shared.next, std::nullopt)};
}

// The bus's own requests until the GUI asks to stop: sd-bus is polled here, never
// from another thread.
void serve(Served& served, TrayHandle::Shared& shared) {
  try {
    for (;;) {
      while (served.bus->processPendingRequest()) {
      }
      const auto bus = served.bus->getEventLoopPollData();
      std::array<pollfd, 2> fds{{{bus.fd, bus.events, 0}, {shared.wake.get(), POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), bus.getPollTimeout()) < 0 && errno != EINTR) {
        QN_WARN(log_target, "poll: {}", std::strerror(errno));
        return;
      }
      if ((fds[1].revents & POLLIN) == 0) {
        continue;
      }
      auto [stop, next] = take(shared);
      if (stop) {
        return;
      }
      if (next) {
        served.item->update(std::move(*next));
      }
    }
  } catch (const sdbus::Error& e) {
    QN_WARN(log_target, "{}", e.getMessage());
  }
}

}  // namespace

void send_tray_command(const TrayCommands::Sender& sender, TrayCommand command,
                       const std::function<void()>& redraw) {
  sender.send(std::move(command));
  redraw();
}

TrayHandle::TrayHandle(std::shared_ptr<Shared> shared, TrayState first,
                       TrayCommands::Receiver commands, std::chrono::milliseconds join_timeout)
    : shared_(std::move(shared)),
      last_(std::move(first)),
      commands_(std::move(commands)),
      join_timeout_(join_timeout) {}

TrayHandle::TrayHandle(TrayHandle&&) noexcept = default;

TrayHandle& TrayHandle::operator=(TrayHandle&& other) noexcept {
  if (this != &other) {
    TrayHandle dropped(std::move(*this));
    shared_ = std::move(other.shared_);
    last_ = std::move(other.last_);
    commands_ = std::move(other.commands_);
    join_timeout_ = other.join_timeout_;
  }
  return *this;
}

TrayHandle::~TrayHandle() {
  if (!shared_ || !shared_->thread.joinable()) {
    return;
  }
  {
    std::scoped_lock guard(shared_->lock);
    shared_->stop = true;
  }
  shared_->signal();
  if (shared_->ended.wait_for(join_timeout_) == std::future_status::ready) {
    shared_->thread.join();
  } else {
    QN_WARN(log_target, "tray thread still running after {} ms", join_timeout_.count());
    shared_->thread.detach();
  }
}

void TrayHandle::update(TrayState state) {
  last_ = state;
  {
    std::scoped_lock guard(shared_->lock);
    shared_->next = std::move(state);
  }
  shared_->signal();
}

std::pair<TrayHandle, TrayCommands::Sender> TrayHandle::detached_for_test(TrayState first) {
  auto [sender, receiver] = TrayCommands::channel();
  auto shared = std::make_shared<Shared>();
  shared->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return {TrayHandle(std::move(shared), std::move(first), std::move(receiver), {}),
          std::move(sender)};
}

std::vector<TrayCommand> drain_tray_commands(TrayHandle& handle) {
  std::vector<TrayCommand> commands;
  while (auto command = handle.commands_.try_recv()) {
    commands.push_back(std::move(*command));
  }
  return commands;
}

std::optional<TrayHandle> spawn_tray(TrayOptions options, const TrayState& first) {
  auto shared = std::make_shared<TrayHandle::Shared>();
  shared->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!shared->wake) {
    QN_WARN(log_target, "eventfd: {}", std::strerror(errno));
    return std::nullopt;
  }
  auto [sender, receiver] = TrayCommands::channel();
  std::promise<Outcome> started;
  auto outcome = started.get_future();
  std::promise<void> ended;
  shared->ended = ended.get_future();
  const auto join_timeout = options.join_timeout;
  shared->thread = qn::start_named_thread(
      "tray", [shared, options = std::move(options), state = first, sender = std::move(sender),
               started = std::move(started), ended = std::move(ended)]() mutable {
        Served served;
        if (auto failed = start_serving(served, options, std::move(state), std::move(sender))) {
          // Dropped before the GUI hears of it: no name of ours is left on the bus.
          served.drop();
          started.set_value(std::move(failed));
        } else {
          started.set_value(std::nullopt);
          serve(served, *shared);
          served.drop();
        }
        ended.set_value();
      });
  if (auto failed = outcome.get()) {
    QN_WARN(log_target, "{}", *failed);
    shared->thread.join();
    return std::nullopt;
  }
  return TrayHandle(std::move(shared), first, std::move(receiver), join_timeout);
}

}  // namespace quorvanet::tray
