/*
 * Times TCP connects to a list of hosts and reports them in one event. ping_hosts spawns a task
 * for each host, which runs protected_tcp_ping on the blocking pool and leaves the entry in a slot
 * shared with ping_hosts. Joining the tasks in list order keeps the entries in that order,
 * whichever host answers first.
 */
#include "helper/host_ping.hpp"

#include <asio/this_coro.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "base/async/blocking_pool.hpp"
#include "base/async/task.hpp"
#include "base/timed_connect.hpp"

namespace qn::helper {

namespace {

constexpr std::chrono::seconds kConnectLimit{4};
constexpr std::uint16_t kDefaultPort = 443;

// A decimal u16 after at most one '+': empty, a lone sign or anything else is none.
std::optional<std::uint16_t> parse_host_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so value is at most 65535 before the next one and value * 10 + 9
    // stays within 655359: no length of input can wrap it. "65536" is refused at its last digit.
    if (value > 0xffff) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint16_t>(value);
}

using EntrySlot = std::shared_ptr<std::optional<PingEntry>>;

asio::awaitable<void> measure(std::string text, std::shared_ptr<engine::Protect> protect,
                              EntrySlot slot) {
  // A named job: GCC 12 destroys a lambda temporary of a co_await expression twice.
  auto job = [text = std::move(text), protect = std::move(protect)] {
    return protected_tcp_ping(text, protect.get());
  };
  auto entry = co_await async::run_blocking(std::move(job));
  // Not reached when the job throws, which leaves the slot empty.
  slot->emplace(std::move(entry));
}

}  // namespace

PingTarget ping_target(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    // "a.example:8443" gives a.example and 8443. In "a.example:web" the last part is no port, so
    // the whole text, colon included, becomes the host on 443.
    if (const auto port = parse_host_port(text.substr(colon + 1))) {
      return {std::string(text.substr(0, colon)), *port};
    }
  }
  return {std::string(text), kDefaultPort};
}

PingEntry protected_tcp_ping(const std::string& text, engine::Protect* protect) {
  const PingTarget target = ping_target(text);
  std::function<bool(int)> pin;
  if (protect != nullptr) {
    // The raw pointer is kept only for the connect below; the job in measure holds the shared_ptr
    // that keeps it alive meanwhile.
    pin = [protect](int fd) { return protect->protect(fd).has_value(); };
  }
  return {text, tcp_ping_millis(target.host, target.port, kConnectLimit, pin)};
}

asio::awaitable<void> ping_hosts(std::vector<std::string> hosts,
                                 std::shared_ptr<engine::Protect> protect, EventSender events) {
  if (hosts.size() > max_ping_hosts) {
    hosts.resize(max_ping_hosts);
  }
  const auto executor = co_await asio::this_coro::executor;
  // Every measurement starts before the first is waited for.
  std::vector<EntrySlot> slots;
  std::vector<async::TaskHandle> jobs;
  for (std::string& host : hosts) {
    slots.push_back(std::make_shared<std::optional<PingEntry>>());
    // The task gets its own reference to the slot, and the host's text is moved out of the list.
    jobs.push_back(async::spawn(executor, measure(std::move(host), protect, slots.back())));
  }
  event::PingResult result;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto outcome = co_await jobs[i].join();
    // Both are checked before the slot is read: a task that did not complete adds no entry, while
    // a failed connect still has one, without a time.
    if (outcome.kind == async::TaskOutcome::Kind::Completed && *slots[i]) {
      result.results.push_back(std::move(**slots[i]));
    }
  }
  events.send(std::move(result));
}

}  // namespace qn::helper
