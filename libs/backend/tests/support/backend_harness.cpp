/*
 * Lets tests drive the back end from outside and see what it emits and what it asks of its
 * controller. Events go into a queue and each redraw bumps a shared counter; the tap drains the
 * queue through its source and sleeps on that counter when nothing suitable is left. Controller
 * calls pass through a recorder that logs them before forwarding. A test either builds a context
 * on its own io_context or starts the whole back end through the fixture, and both attach the
 * tap's source, which has to happen before the first wait.
 */
#include "backend_harness.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <asio/strand.hpp>

#include "backend/mock_controller.hpp"
#include "base/build_info.hpp"
#include "base/text.hpp"

namespace qn::backend::test {

namespace {

using namespace std::chrono_literals;

// Indexed by the event's variant index, so the order must follow the alternatives of BackendEvent.
// An excess name does not compile, but a missing one leaves an empty name at the end.
constexpr std::array<std::string_view, std::variant_size_v<BackendEvent>> event_names = {
    "SignedIn",       "SignInFailed",  "SignInBusy",       "SignedOut",    "Profile",
    "UserStatus",     "Countries",     "PingBusy",         "PingResults",  "ConnectionState",
    "CountryChanged", "UsageTotals",   "Notice",           "Plans",        "CheckoutBusy",
    "CheckoutFailed", "PaymentWait",   "PaymentCompleted", "RedeemResult", "Tickets",
    "TicketDetail",   "TicketCreated", "TicketReplied",    "Referrals",    "Devices",
    "PairCode",       "HappLink",      "RoutingList",      "UpdateInfo",   "ServiceStatus",
};

// Same rule for ConnectionUpdate: index 2, for example, prints as "Connected".
constexpr std::array<std::string_view, std::variant_size_v<ConnectionUpdate>> update_names = {
    "Disconnected", "Connecting", "Connected"};

// A success prints as a bare "Ok" without its value, so two different successes look the same in a
// failure message even though the comparison tells them apart.
template <class T>
std::string outcome_text(const Outcome<T>& outcome) {
  return outcome ? "Ok" : fmt::format("Err({})", debug_str(outcome.error()));
}

// The fields worth showing; the records' own contents are left out.
std::string payload_text(const BackendEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        // The chain is resolved at compile time for each event type, so a branch may name members
        // that only its own type has.
        if constexpr (std::is_same_v<E, event::SignedIn>) {
          return fmt::format("{}, {}", debug_str(e.token), debug_option(e.email));
        } else if constexpr (std::is_same_v<E, event::SignInFailed>) {
          return debug_str(e.text);
        } else if constexpr (std::is_same_v<E, event::SignInBusy> ||
                             std::is_same_v<E, event::PingBusy>) {
          return fmt::format("{}", e.busy);
        } else if constexpr (std::is_same_v<E, event::ConnectionState>) {
          std::string text(update_names[e.update.index()]);
          // Only the connected state carries a country and server to show; the other two stay a
          // bare name.
          if (const auto* up = std::get_if<connection::Connected>(&e.update)) {
            text += fmt::format(" {} {}", debug_str(up->country), debug_str(up->server));
          }
          return text;
        } else if constexpr (std::is_same_v<E, event::CountryChanged>) {
          return debug_str(e.country);
        } else if constexpr (std::is_same_v<E, event::UsageTotals>) {
          // Received comes before sent in each pair: totals 10 and 5, session 3 and 1 and idle
          // rates give "total 10/5, session 3/1, rates 0/0".
          return fmt::format("total {}/{}, session {}/{}, rates {}/{}", e.usage.total_down,
                             e.usage.total_up, e.session_rx_bytes, e.session_tx_bytes, e.rx_bps,
                             e.tx_bps);
        } else if constexpr (std::is_same_v<E, event::Notice>) {
          const auto key = translation_key(e.kind);
          const auto* text = std::get_if<toast::Text>(&e.kind);
          // The text is read only when the kind has no translation key.
          return key ? std::string(*key) : debug_str(text->text);
        } else if constexpr (std::is_same_v<E, event::CheckoutBusy>) {
          return debug_option(e.payment_method);
        } else if constexpr (std::is_same_v<E, event::CheckoutFailed>) {
          return fmt::format("{}, forbidden {}", debug_str(e.message), e.forbidden);
        } else if constexpr (std::is_same_v<E, event::PaymentWait>) {
          return debug_option(e.url);
        } else if constexpr (std::is_same_v<E, event::RedeemResult>) {
          return debug_option(e.error);
        } else if constexpr (std::is_same_v<E, event::Plans>) {
          return outcome_text(e.plans);
        } else if constexpr (std::is_same_v<E, event::Tickets>) {
          return outcome_text(e.tickets);
        } else if constexpr (std::is_same_v<E, event::TicketDetail> ||
                             std::is_same_v<E, event::TicketReplied>) {
          return outcome_text(e.detail);
        } else if constexpr (std::is_same_v<E, event::TicketCreated>) {
          return outcome_text(e.ticket);
        } else if constexpr (std::is_same_v<E, event::Devices>) {
          return outcome_text(e.devices);
        } else if constexpr (std::is_same_v<E, event::PairCode>) {
          return outcome_text(e.code);
        } else if constexpr (std::is_same_v<E, event::HappLink>) {
          return outcome_text(e.link);
        } else if constexpr (std::is_same_v<E, event::RoutingList>) {
          return fmt::format("{}, {} rule(s)", debug_str(e.slug), e.rules.size());
        } else if constexpr (std::is_same_v<E, event::ServiceStatus>) {
          return fmt::format("{}, installed {}, busy {}", debug_option(e.message), e.installed,
                             e.busy);
        } else {
          // A kind without a branch, such as SignedOut, yields empty text, and event_text then
          // prints the name without brackets. A new event kind lands here until it gets a branch.
          return {};
        }
      },
      event);
}

std::string events_text(const std::vector<BackendEvent>& events) {
  std::vector<std::string> texts;
  for (const auto& e : events) {
    texts.push_back(event_text(e));
  }
  return fmt::format("[{}]", fmt::join(texts, ", "));
}

}  // namespace

// Joins name and payload: a PingBusy whose flag is true becomes "PingBusy(true)".
std::string event_text(const BackendEvent& event) {
  const std::string payload = payload_text(event);
  const std::string_view name = event_names[event.index()];
  return payload.empty() ? std::string(name) : fmt::format("{}({})", name, payload);
}

EventTap::EventTap() : counter_(std::make_shared<Counter>()) {}

Redraw EventTap::redraw() const {
  // The closure shares ownership of the counter and does not hold the tap itself, so the back end
  // may still call it after the tap is gone.
  return [counter = counter_] {
    // Counting under the lock keeps a waiter from missing the change between testing its condition
    // and going to sleep.
    std::scoped_lock lock(counter->lock);
    ++counter->redraws;
    counter->changed.notify_all();
  };
}

// source_ is not guarded by the lock, so attach and the waits belong on one thread. Waiting
// without a source throws std::bad_function_call.
void EventTap::attach(Source source) { source_ = std::move(source); }

std::size_t EventTap::redraws() const {
  std::scoped_lock lock(counter_->lock);
  return counter_->redraws;
}

std::optional<BackendEvent> EventTap::next(std::chrono::milliseconds timeout,
                                           const EventFilter& keep) {
  // Fixed once, so a stream of rejected events cannot prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The redraw follows the event into the queue, so a count read before an empty
    // look moves on for any event queued after it.
    const std::size_t seen = redraws();
    // Rejected events are removed for good; a later call with another filter will not see them.
    while (auto event = source_()) {
      if (!keep || keep(*event)) {
        return event;
      }
    }
    std::unique_lock lock(counter_->lock);
    // If seen was 4 and an event's redraw has since made it 5, the condition already holds and the
    // queue is looked at again without sleeping. A zero timeout still gets the one look above.
    if (!counter_->changed.wait_until(lock, deadline, [&] { return counter_->redraws != seen; })) {
      return std::nullopt;
    }
  }
}

::testing::AssertionResult EventTap::expect_events(const std::vector<BackendEvent>& want,
                                                   std::chrono::milliseconds timeout,
                                                   const EventFilter& keep) {
  // One deadline covers the whole list, not each event.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<BackendEvent> got;
  // Stops once enough events have arrived, leaving later ones in the queue. An empty list
  // therefore succeeds without looking; expect_quiet is the check for silence.
  while (got.size() < want.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped at zero, so events already queued are still collected after the deadline.
    auto event = next(std::max(left, std::chrono::milliseconds(0)), keep);
    if (!event) {
      break;
    }
    got.push_back(std::move(*event));
  }
  // Also catches a timeout, since the collected list is then shorter than the wanted one.
  if (got == want) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "want " << events_text(want) << "\n got " << events_text(got);
}

::testing::AssertionResult EventTap::expect_quiet(std::chrono::milliseconds quiet,
                                                  const EventFilter& keep) {
  // An unexpected event is consumed here and returns as soon as it arrives, without waiting out
  // the quiet time.
  if (auto event = next(quiet, keep)) {
    return ::testing::AssertionFailure() << "unexpected " << event_text(*event);
  }
  return ::testing::AssertionSuccess();
}

void CallLog::record(std::string call) {
  // The hook runs before the lock is taken, so it may itself read this log without deadlocking.
  // The current call is not in the list yet, and waiters learn of it only after the hook returns.
  if (hook_) {
    hook_(call);
  }
  std::scoped_lock lock(lock_);
  calls_.push_back(std::move(call));
  changed_.notify_all();
}

std::vector<std::string> CallLog::calls() const {
  std::scoped_lock lock(lock_);
  return calls_;
}

// Counts calls since the log was created, not since this wait began, so it returns true at once
// when enough were already made.
bool CallLog::wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(lock_);
  return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

void CallLog::set_kind(std::string kind) {
  std::scoped_lock lock(lock_);
  kind_ = std::move(kind);
}

// Empty until the back end's controller has been wrapped.
std::optional<std::string> CallLog::kind() const {
  std::scoped_lock lock(lock_);
  return kind_;
}

RecordingController::RecordingController(std::shared_ptr<VpnController> inner,
                                         std::shared_ptr<CallLog> log)
    : ForwardingController(std::move(inner)), log_(std::move(log)) {}

// Every override logs first and forwards second, so a CallLog hook can act before the wrapped
// controller sees the call.
PrepareReceiver RecordingController::prepare() const {
  log_->record("prepare");
  return ForwardingController::prepare();
}

void RecordingController::connect(engine::StartParams params) const {
  // The server is read before the parameters are moved away.
  log_->record(fmt::format("connect {}", params.server));
  ForwardingController::connect(std::move(params));
}

void RecordingController::disconnect() const {
  log_->record("disconnect");
  ForwardingController::disconnect();
}

void RecordingController::update_routing(engine::RoutingSpec routing) const {
  log_->record("update_routing");
  ForwardingController::update_routing(std::move(routing));
}

void RecordingController::set_adblock(AdblockList domains) const {
  // A null list is logged as 0, the same as an empty one.
  log_->record(fmt::format("set_adblock {}", domains ? domains->size() : 0));
  ForwardingController::set_adblock(std::move(domains));
}

std::optional<PingReceiver> RecordingController::ping(std::vector<std::string> hosts) const {
  log_->record(fmt::format("ping {}", hosts.size()));
  return ForwardingController::ping(std::move(hosts));
}

EventReceiver RecordingController::subscribe() const {
  log_->record("subscribe");
  return ForwardingController::subscribe();
}

void RecordingController::shutdown() const {
  log_->record("shutdown");
  ForwardingController::shutdown();
}

// Fields not set here keep their defaults. The values stay below the default event_wait of 5000 ms
// except browser_sign_in, which equals it, so a test that waits for that limit to expire needs a
// longer timeout.
Timings short_timings() {
  Timings t;
  t.shutdown_pause = 50ms;
  t.payment_poll = 20ms;
  t.payment_limit = 2000ms;
  t.attempt = 2000ms;
  t.failover_pause = 10ms;
  t.usage_save = 50ms;
  t.ping_answer = 1000ms;
  t.tcp_ping = 500ms;
  t.browser_sign_in = 5000ms;
  return t;
}

std::string unreachable_base_url() {
  return fmt::format("https://127.0.0.1:{}/api", qn::test::free_tcp_port());
}

// Only builds the objects; nothing runs until the test runs io.
ContextRig::ContextRig(asio::io_context& io, BackendOptions options,
                       std::optional<std::string> token,
                       std::shared_ptr<VpnController> controller) {
  auto [events, receiver] = async::UnboundedQueue<BackendEvent>::channel();
  if (!controller) {
    MockOptions mock = options.mock;
    // A bare pointer: the environment stays owned by the options, and moving those into the
    // context below does not change its address.
    mock.environment = options.environment.get();
    controller = std::make_shared<MockVpnController>(io.get_executor(), std::move(mock));
  }
  api::ApiClientOptions client_options;
  client_options.ca_file = options.ca_file;
  auto api = std::make_shared<api::ApiClient>(options.base_urls, std::string(program_version),
                                              client_options);
  api->set_token(std::move(token));
  // Taken from the options before the call below, since the order in which arguments are evaluated
  // is unspecified and one of them moves the options. The cache directory must be set.
  auto cache_dir = std::make_shared<const std::filesystem::path>(options.cache_dir.value());
  ctx = std::make_shared<BackendContext>(
      asio::make_strand(asio::any_io_executor(io.get_executor())), std::move(events), tap.redraw(),
      std::move(api), std::move(cache_dir), std::move(controller),
      std::make_shared<const BackendOptions>(std::move(options)), UsageState{});
  // std::function needs a copyable callable, so the receiver sits behind a shared pointer.
  auto shared_receiver =
      std::make_shared<async::UnboundedQueue<BackendEvent>::Receiver>(std::move(receiver));
  tap.attach([shared_receiver]() -> std::optional<BackendEvent> {
    auto event = shared_receiver->try_recv();
    if (!event) {
      return std::nullopt;
    }
    return std::move(*event);
  });
}

BackendTest::BackendTest() {
  // Skipped when a test server did not come up, so that the constructor does not dereference a
  // null one.
  if (a_ && b_) {
    options.base_urls = {a_->base_url(), b_->base_url()};
    options.ca_file = certs_->ca_file();
  }
  options.cache_dir = cache_.path();
  options.runtime_dir = runtime_.path();
  // These three point into the test's own directory, away from any service or helper installed on
  // the machine.
  options.service_socket = runtime_.path() / "no-service.sock";
  options.service_program = runtime_.path() / "no-service-program";
  options.helper_program = runtime_.path() / "no-helper";
  options.clock = std::make_shared<FixedClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(fixed_unix_time)));
  options.browser = browser;
  options.mock.probe_time = 20ms;
  options.mock.tick = 50ms;
  options.timings = short_timings();
  env["QUORVANET_MOCK"] = "";
}

void BackendTest::start(std::optional<std::string> token, std::string language,
                        std::optional<std::string> device_id) {
  // Works on a copy, leaving the test's options as they were. The environment is copied too, so
  // changes to env after this point do not reach the running back end.
  BackendOptions started = options;
  started.environment = std::make_shared<const MapEnvironment>(env);
  started.wrap_controller_for_test = [log =
                                          controller_calls](std::shared_ptr<VpnController> inner) {
    // The type is checked before wrapping, because the recorder would hide it. Whatever is not the
    // mock counts as "helper".
    log->set_kind(dynamic_cast<const MockVpnController*>(inner.get()) != nullptr ? "mock"
                                                                                 : "helper");
    return std::make_shared<RecordingController>(std::move(inner), log);
  };
  handle_.emplace(start_backend(tap.redraw(), std::move(token), std::move(language),
                                std::move(device_id), std::move(started)));
  // Events sent before this line are not lost: they wait in the handle, and the tap looks there
  // before it sleeps. Once TearDown has reset the handle, the source reports no event.
  tap.attach([this] { return handle_ ? handle_->try_recv() : std::nullopt; });
}

// True as well when the back end was never started. The handle is kept, so TearDown closes it
// again and the tap still has its source.
bool BackendTest::stop(std::chrono::milliseconds timeout) {
  if (!handle_) {
    return true;
  }
  return handle_->close_and_wait(timeout);
}

void BackendTest::TearDown() {
  if (handle_) {
    // A non-fatal check, so the handle is reset even when the back end did not end in time.
    EXPECT_TRUE(handle_->close_and_wait(std::chrono::seconds(10)));
    handle_.reset();
  }
}

}  // namespace qn::backend::test
