#pragma once

// The tray's thread and the GUI's handle on it. One thread "tray" owns the bus
// connection and serves the item; the GUI hands it new states through a locked
// slot and an eventfd, and takes the commands that clicks send back.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/queue.hpp"
#include "tray/tray_state.hpp"

namespace quorvanet::tray {

inline constexpr const char* log_target = "quorvanet::tray";

using TrayCommands = qn::async::UnboundedQueue<TrayCommand>;

// Queues the command for the GUI (dropped when the GUI is gone), then asks for a
// frame so that the GUI wakes and handles it.
void send_tray_command(const TrayCommands::Sender& sender, TrayCommand command,
                       const std::function<void()>& redraw);

struct TrayOptions {
  // None: the session bus as sd-bus finds it (DBUS_SESSION_BUS_ADDRESS).
  std::optional<std::string> bus_address;
  // Wakes the GUI; called from the tray thread after each command.
  std::function<void()> redraw = [] {};
  // How long dropping the handle waits for the thread to end.
  std::chrono::milliseconds join_timeout = std::chrono::seconds(3);
};

class TrayHandle {
 public:
  struct Shared;

  TrayHandle(TrayHandle&&) noexcept;
  TrayHandle& operator=(TrayHandle&&) noexcept;
  // Stops the thread and joins it within the join time-out (the bus name goes with
  // the connection).
  ~TrayHandle();

  // The state the tray shows last.
  const TrayState& last_state() const { return last_; }
  // Hands the tray a new state; it tells the desktop what changed.
  void update(TrayState state);

  // A handle with no thread behind it, whose commands come from the returned sender.
  static std::pair<TrayHandle, TrayCommands::Sender> detached_for_test(TrayState first);

 private:
  friend std::optional<TrayHandle> spawn_tray(TrayOptions options, const TrayState& first);
  friend std::vector<TrayCommand> drain_tray_commands(TrayHandle& handle);
  TrayHandle(std::shared_ptr<Shared> shared, TrayState first, TrayCommands::Receiver commands,
             std::chrono::milliseconds join_timeout);

  std::shared_ptr<Shared> shared_;
  TrayState last_;
  TrayCommands::Receiver commands_;
  std::chrono::milliseconds join_timeout_;
};

// Registers the item with the desktop's StatusNotifierWatcher and serves it on a
// thread of its own. None (after one WARN) when there is no bus, no watcher or no
// tray host; nothing is retried and the connection is dropped.
std::optional<TrayHandle> spawn_tray(TrayOptions options, const TrayState& first);

// Every command the clicks sent since the last call, in order, without waiting.
std::vector<TrayCommand> drain_tray_commands(TrayHandle& handle);

}  // namespace quorvanet::tray
