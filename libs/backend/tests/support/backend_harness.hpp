#pragma once

// What the back end's tests share: an event tap that counts redraws and waits for
// events, a recorder around the controller, a browser that only records, a context
// on the test's own io_context, and a fixture that runs the whole back end against
// the two test API servers with temporary directories and short timings.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend_thread.hpp"
#include "backend/context.hpp"
#include "backend/messages.hpp"
#include "backend/options.hpp"
#include "backend/vpn_controller.hpp"
#include "base/clock.hpp"
#include "base/environment.hpp"
#include "base/log_capture.hpp"
#include "tests/fixtures/api_server.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/fixtures/recording_browser.hpp"

namespace qn::backend::test {

// A short text of the event for failure messages: its kind and its small fields.
std::string event_text(const BackendEvent& event);

// Which events a wait looks at; the others are taken and passed over.
using EventFilter = std::function<bool(const BackendEvent&)>;
// Every kind but those named.
template <class... Kinds>
EventFilter ignoring() {
  return [](const BackendEvent& e) { return !(std::holds_alternative<Kinds>(e) || ...); };
}

inline constexpr std::chrono::milliseconds event_wait{5000};

// The GUI's side of the event channel.
class EventTap {
 public:
  using Source = std::function<std::optional<BackendEvent>()>;

  EventTap();
  // What the back end calls after each event: counts and wakes the waits.
  Redraw redraw() const;
  void attach(Source source);
  std::size_t redraws() const;

  // The next event `keep` accepts, within `timeout`.
  std::optional<BackendEvent> next(std::chrono::milliseconds timeout = event_wait,
                                   const EventFilter& keep = {});
  // Exactly these events next, in order (among those `keep` accepts).
  ::testing::AssertionResult expect_events(const std::vector<BackendEvent>& want,
                                           std::chrono::milliseconds timeout = event_wait,
                                           const EventFilter& keep = {});
  // No event `keep` accepts for `quiet`.
  ::testing::AssertionResult expect_quiet(std::chrono::milliseconds quiet,
                                          const EventFilter& keep = {});

 private:
  struct Counter {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t redraws = 0;
  };
  std::shared_ptr<Counter> counter_;
  Source source_;
};

// The calls a RecordingController passed on, in order; read from any thread.
class CallLog {
 public:
  using Hook = std::function<void(const std::string& call)>;

  void record(std::string call);
  std::vector<std::string> calls() const;
  // Until `count` calls were made, within `timeout`.
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds timeout = event_wait) const;
  // Runs on the caller's thread at each call, before it is passed on; set it
  // before the back end starts.
  void on_call(Hook hook) { hook_ = std::move(hook); }

  // "mock" or "helper": what the back end chose.
  void set_kind(std::string kind);
  std::optional<std::string> kind() const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::optional<std::string> kind_;
  Hook hook_;
};

// A tunnel side that is never there: a prepare's answer is dropped at once, there
// is no helper to ping through, every call is ignored and only what the test sends
// on `events` arrives. Tests override the calls they script.
class IdleController : public VpnController {
 public:
  EventSender events = async::Broadcast<ControllerEvent>::channel(64).first;

  // VpnController
  PrepareReceiver prepare() const override {
    return async::Oneshot<PrepareOutcome>::channel().second;
  }
  void connect(engine::StartParams) const override {}
  void disconnect() const override {}
  void update_routing(engine::RoutingSpec) const override {}
  void set_adblock(AdblockList) const override {}
  std::optional<PingReceiver> ping(std::vector<std::string>) const override { return std::nullopt; }
  EventReceiver subscribe() const override { return events.subscribe(); }
  void shutdown() const override {}
};

// Passes every call on to the controller it wraps; tests override what they change.
class ForwardingController : public VpnController {
 public:
  explicit ForwardingController(std::shared_ptr<VpnController> inner) : inner_(std::move(inner)) {}

  // VpnController
  PrepareReceiver prepare() const override { return inner_->prepare(); }
  void connect(engine::StartParams params) const override { inner_->connect(std::move(params)); }
  void disconnect() const override { inner_->disconnect(); }
  void update_routing(engine::RoutingSpec routing) const override {
    inner_->update_routing(std::move(routing));
  }
  void set_adblock(AdblockList domains) const override { inner_->set_adblock(std::move(domains)); }
  std::optional<PingReceiver> ping(std::vector<std::string> hosts) const override {
    return inner_->ping(std::move(hosts));
  }
  EventReceiver subscribe() const override { return inner_->subscribe(); }
  void shutdown() const override { inner_->shutdown(); }

 private:
  std::shared_ptr<VpnController> inner_;
};

// Passes every call on to the controller it wraps and logs it: "prepare",
// "connect {server}", "disconnect", "update_routing", "set_adblock {count}",
// "ping {count}", "subscribe", "shutdown".
class RecordingController final : public ForwardingController {
 public:
  RecordingController(std::shared_ptr<VpnController> inner, std::shared_ptr<CallLog> log);

  // VpnController
  PrepareReceiver prepare() const override;
  void connect(engine::StartParams params) const override;
  void disconnect() const override;
  void update_routing(engine::RoutingSpec routing) const override;
  void set_adblock(AdblockList domains) const override;
  std::optional<PingReceiver> ping(std::vector<std::string> hosts) const override;
  EventReceiver subscribe() const override;
  void shutdown() const override;

 private:
  std::shared_ptr<CallLog> log_;
};

using qn::test::RecordingBrowser;

// 2024-05-01 12:00:00 UTC.
inline constexpr std::int64_t fixed_unix_time = 1'714'564'800;

// Service API paths the account requests go to, below the base URL.
inline constexpr const char* kProfilePath = "/v1/user/profile";
inline constexpr const char* kStatusPath = "/v1/user/status";

// Timings short enough for tests; the periodic account refresh stays far away.
Timings short_timings();

// "https://127.0.0.1:{a port nothing listens on}/api".
std::string unreachable_base_url();

// A BackendContext on the test's own io_context, for running one task at a time.
class ContextRig {
 public:
  // The controller defaults to the mock on `io`.
  ContextRig(asio::io_context& io, BackendOptions options,
             std::optional<std::string> token = std::nullopt,
             std::shared_ptr<VpnController> controller = nullptr);

  std::shared_ptr<BackendContext> ctx;
  EventTap tap;
};

// The whole back end on its thread, against the suite's primary and backup API
// servers, with the mock controller (QUORVANET_MOCK="") wrapped in a recorder.
class BackendTest : public qn::test::TwoApiServers {
 protected:
  BackendTest();
  void TearDown() override;

  // The test's options; a test changes them before start().
  BackendOptions options;
  // Starts the back end with `options`, the environment `env`, and the recorder
  // around its controller, logging into `controller_calls`.
  void start(std::optional<std::string> token = std::nullopt, std::string language = "en",
             std::optional<std::string> device_id = std::nullopt);
  // Closes the back end and waits for its end; false when it did not end in time.
  bool stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  BackendHandle& handle() { return *handle_; }
  void send(BackendCommand command) { handle_->send(std::move(command)); }
  std::filesystem::path cache_path(const std::string& name) const { return cache_.path() / name; }

  MapEnvironment::Vars env;
  qn::test::TempDir cache_;
  qn::test::TempDir runtime_;
  std::shared_ptr<RecordingBrowser> browser = std::make_shared<RecordingBrowser>();
  log::Capture capture;
  EventTap tap;
  std::shared_ptr<CallLog> controller_calls = std::make_shared<CallLog>();

 private:
  std::optional<BackendHandle> handle_;
};

}  // namespace qn::backend::test
