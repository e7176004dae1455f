/*
 * Runs an App against a back end that is only a pair of queues. start() creates the App with the
 * replacements from seams(); when the App calls start_backend, the rig records the arguments and
 * keeps the far ends of both queues. From then on sent() drains the App's commands and
 * send_event() feeds it events. The config helpers work on the path given by the same environment
 * the App receives.
 */
#pragma once

// The App over back-end channels the test holds: a manual clock, a fixed random
// source and a home directory of its own.

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/shell/app.hpp"
#include "store/paths.hpp"
#include "tests/fixtures/process.hpp"

namespace quorvanet::gui::test {

using qn::backend::BackendCommand;
using qn::backend::BackendEvent;

// start_backend fills this by position, so the field order must match the braces there.
struct Started {
  std::optional<std::string> token;
  std::string language;
  std::optional<std::string> device_id;
  bool environment_handed_on = false;
};

// The back end's far ends, and what the App started it with.
class StartRig {
 public:
  // home_ is declared before env_ and already exists here, so its path can go into HOME.
  StartRig() {
    env_ = std::make_shared<qn::MapEnvironment>(
        qn::MapEnvironment::Vars{{"HOME", home_.path().string()}, {"LANG", "ru_RU.UTF-8"}});
  }

  // Replaces any earlier text. The stream is a temporary, closed at the end of its statement, so
  // the bytes are in the file on return.
  void write_config(const std::string& text) {
    const std::filesystem::path path = qn::store::config_path(*env_);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  void remove_config() { std::filesystem::remove(qn::store::config_path(*env_)); }
  std::filesystem::path config_path() const { return qn::store::config_path(*env_); }
  const qn::Environment& environment() const { return *env_; }
  // A missing file gives nullopt and an empty one gives "", so a test can tell them apart.
  std::optional<std::string> config_text() const {
    std::ifstream in(qn::store::config_path(*env_));
    if (!in) {
      return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  AppSeams seams() {
    AppSeams seams;
    seams.clock = clock;
    seams.random = std::make_shared<qn::FixedRandom>(qn::Bytes{0xAB});
    seams.environment = env_;
    // The lambda holds `this`, so the rig must stay in place and outlive whatever may still call
    // it. A second start replaces both queue ends, while `started` keeps a record of each start.
    seams.start_backend = [this](qn::backend::Redraw, std::optional<std::string> token,
                                 std::string language, std::optional<std::string> device_id,
                                 qn::backend::BackendOptions options) {
      // The environments are compared as pointers: an equal copy would count as not handed on.
      started.push_back({std::move(token), std::move(language), std::move(device_id),
                         options.environment == env_});
      auto [command_sender, command_receiver] =
          qn::async::UnboundedQueue<BackendCommand>::channel();
      auto [event_sender, event_receiver] = qn::async::UnboundedQueue<BackendEvent>::channel();
      commands_.emplace(std::move(command_receiver));
      events_.emplace(std::move(event_sender));
      auto handle = qn::backend::handle_over_channels_for_test(std::move(command_sender),
                                                               std::move(event_receiver));
      mark_ended = std::move(handle.mark_ended);
      return std::move(handle.handle);
    };
    // Never the machine's session bus: a test that wants a tray brings its own.
    seams.start_tray = [](tray::TrayOptions, const tray::TrayState&) {
      return std::optional<tray::TrayHandle>();
    };
    return seams;
  }

  App start(entry::LaunchValues launch = {}) {
    return App::create(
        launch, [] {}, seams());
  }

  // Every command sent so far.
  std::vector<BackendCommand> sent() {
    // Commands are taken out of the queue, so a second call gives only what came since the first.
    // Before a back end is started there is no queue and the result is empty.
    std::vector<BackendCommand> out;
    while (commands_) {
      auto command = commands_->try_recv();
      if (!command) {
        break;
      }
      out.push_back(std::move(*command));
    }
    return out;
  }
  // Needs a started back end: events_ holds no sender before that.
  void send_event(BackendEvent event) { events_->send(std::move(event)); }

  // Shared by all seams of this rig, so advancing it moves time for each App started from it.
  std::shared_ptr<qn::ManualClock> clock = std::make_shared<qn::ManualClock>();
  std::vector<Started> started;
  std::function<void()> mark_ended;

 private:
  qn::test::TempDir home_;
  std::shared_ptr<qn::MapEnvironment> env_;
  std::optional<qn::async::UnboundedQueue<BackendCommand>::Receiver> commands_;
  std::optional<qn::async::UnboundedQueue<BackendEvent>::Sender> events_;
};

// A start that takes a screenshot of `screen` (into a path never written).
inline entry::LaunchValues screenshot_launch(std::string screen, bool live = false) {
  entry::LaunchValues launch;
  launch.screenshot = entry::ScreenshotJob{"/nowhere/shot.png", std::move(screen)};
  launch.live = live;
  return launch;
}

inline std::vector<std::string> toast_texts(const App& app) {
  std::vector<std::string> out;
  for (const auto& t : app.toasts) {
    out.push_back(t.text);
  }
  return out;
}

}  // namespace quorvanet::gui::test
