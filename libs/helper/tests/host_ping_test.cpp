// Host pings against loopback listeners: the split of a text into host and port,
// one measurement, and a whole command's side-by-side run and single answer.

#include "helper/host_ping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "helper/line_codec.hpp"
#include "tests/fixtures/listeners.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::helper {
namespace {

using namespace std::chrono_literals;
using qn::test::fill_backlog;
using qn::test::has_pending_connection;
using qn::test::listen_on;

std::string loopback_text(const qn::test::Listener& listener) {
  return fmt::format("127.0.0.1:{}", listener.addr.port());
}

// Holds every caller until `want` are inside at once, then lets them all connect.
// After one wait in vain nobody waits again, so calls in turn fail the test quickly.
class GatheringProtect final : public engine::Protect {
 public:
  explicit GatheringProtect(std::size_t want) : want_(want) {}

  // Callers block in here, so all of them get inside together only when each measurement has a
  // thread of its own. Calls made one after another would leave the peak at 1.
  Result<void> protect(int) override {
    std::unique_lock lock(lock_);
    ++inside_;
    peak_ = std::max(peak_, inside_);
    gathered_.notify_all();
    // The wait releases the lock, which lets the next callers in. It tests peak_ and not inside_,
    // because inside_ falls as soon as the first caller leaves. With want_ at 3, a caller that
    // wakes late may find 2 inside, while peak_ still says 3.
    if (!gave_up_ && !gathered_.wait_for(lock, 5s, [this] { return peak_ >= want_; })) {
      // Set after a full 5 s without enough callers. Later callers then skip the wait, so the
      // whole run does not add up 5 s for each host.
      gave_up_ = true;
    }
    --inside_;
    return {};
  }
  std::size_t peak() {
    std::scoped_lock lock(lock_);
    return peak_;
  }

 private:
  const std::size_t want_;
  std::mutex lock_;
  std::condition_variable gathered_;
  std::size_t inside_ = 0;
  std::size_t peak_ = 0;
  bool gave_up_ = false;
};

// Returns an error for any socket, which must stop the measurement before it connects.
class RefusingProtect final : public engine::Protect {
 public:
  Result<void> protect(int) override { return io_other("no physical interface"); }
};

// Fails by exception instead of by result, which leads to a different outcome: no entry at all
// instead of an entry without a time.
class ThrowingProtect final : public engine::Protect {
 public:
  Result<void> protect(int) override { throw std::runtime_error("protector broke"); }
};

// Runs one ping command and gives every event it queued.
std::vector<HelperEvent> run_ping(std::vector<std::string> hosts,
                                  std::shared_ptr<engine::Protect> protect) {
  asio::io_context io;
  auto [sender, receiver] = EventQueue::channel();
  // The arguments are taken by value, so they live in the coroutine's frame and stay valid while
  // it is suspended. The lambda captures nothing that could go out of scope.
  auto task = [](std::vector<std::string> h, std::shared_ptr<engine::Protect> p,
                 EventSender s) -> asio::awaitable<bool> {
    co_await ping_hosts(std::move(h), std::move(p), std::move(s));
    // The value tells a finished task from one that run_task gave up on.
    co_return true;
  };
  const auto done =
      qn::test::run_task(io, task(std::move(hosts), std::move(protect), std::move(sender)));
  EXPECT_TRUE(done) << "ping_hosts did not finish";
  std::vector<HelperEvent> events;
  // The task is over by now, so taking lines until none is left collects its whole output without
  // waiting. Decoding them also checks that each is a valid event line.
  while (auto line = receiver.try_recv()) {
    events.push_back(decode_event_line(*line).value());
  }
  return events;
}

std::vector<PingEntry> single_result(const std::vector<HelperEvent>& events) {
  EXPECT_EQ(events.size(), 1u);
  if (events.size() != 1 || !std::holds_alternative<event::PingResult>(events[0])) {
    // ASSERT macros cannot be used in a function that returns a value. The recorded failure
    // matters because some callers expect an empty list and would otherwise pass.
    ADD_FAILURE() << "no single ping_result";
    return {};
  }
  return std::get<event::PingResult>(events[0]).results;
}

TEST(PingTarget, PortOnlyWhenTheLastPartIsADecimalU16) {
  struct Case {
    const char* text;
    PingTarget want;
  };
  // The text is split at its last colon. One plus sign and leading zeros are accepted, so "h:0080"
  // gives port 80. When the part after the colon is no number up to 65535, the whole text becomes
  // the host with port 443, as with "h:65536". An IPv6 address without a port is split as well:
  // "::1" gives host ":" and port 1.
  const Case cases[] = {
      {"h", {"h", 443}},
      {"h:80", {"h", 80}},
      {"h:+80", {"h", 80}},
      {"h:0080", {"h", 80}},
      {"h:65535", {"h", 65535}},
      {"h:", {"h:", 443}},
      {"h:+", {"h:+", 443}},
      {"h:++80", {"h:++80", 443}},
      {"h:-1", {"h:-1", 443}},
      {"h:65536", {"h:65536", 443}},
      {"h:99999999999999999999", {"h:99999999999999999999", 443}},
      {"h:8x", {"h:8x", 443}},
      {"[::1]:443", {"[::1]", 443}},
      {"::1", {":", 1}},
      {"a:b:25", {"a:b", 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ping_target(c.text), c.want);
  }
}

TEST(ProtectedTcpPing, MeasuresUnderTheFullText) {
  const auto listener = listen_on("127.0.0.1");
  const std::string text = loopback_text(listener);
  // A null protector means that the socket is connected without being protected first.
  const PingEntry entry = protected_tcp_ping(text, nullptr);
  EXPECT_EQ(entry.host, text);
  ASSERT_TRUE(entry.ms);
  // Loopback usually connects in well under a millisecond, yet the reported time must not be 0.
  EXPECT_GE(*entry.ms, 1u);
  // The test does not accept, so the connection stays in the listener's queue and can be seen
  // there.
  EXPECT_TRUE(has_pending_connection(listener));
}

TEST(ProtectedTcpPing, NoneWithoutAConnection) {
  const auto listener = listen_on("127.0.0.1");
  const auto v6 = listen_on("::1");
  const auto refusing = qn::test::refusing_on("127.0.0.1");
  RefusingProtect refuse;
  struct Case {
    const char* name;
    std::string text;
    engine::Protect* protect;
  };
  // The first listener would accept a connection, so just the protector can make that row fail. In
  // the last row the split gives host "::1" and the listener's real port, so a server is there but
  // is not to be reached over IPv6.
  const Case cases[] = {
      {"protector fails", loopback_text(listener), &refuse},
      {"refused", loopback_text(refusing), nullptr},
      {"IPv6 only", fmt::format("::1:{}", v6.addr.port()), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(protected_tcp_ping(c.text, c.protect), (PingEntry{c.text, std::nullopt}));
  }
  EXPECT_FALSE(has_pending_connection(listener)) << "a refused protector still connected";
}

TEST(PingHosts, FirstSixtyFourSideBySideInListOrder) {
  std::vector<qn::test::Listener> listeners;
  std::vector<std::string> hosts;
  // More listeners than max_ping_hosts, so that some hosts are left over to prove the cut.
  for (int i = 0; i < 70; ++i) {
    listeners.push_back(listen_on("127.0.0.1"));
    hosts.push_back(loopback_text(listeners.back()));
  }
  auto gathering = std::make_shared<GatheringProtect>(max_ping_hosts);
  const auto results = single_result(run_ping(hosts, gathering));
  EXPECT_EQ(gathering->peak(), max_ping_hosts) << "the measurements did not all run at once";
  ASSERT_EQ(results.size(), max_ping_hosts);
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    // Entries are matched by position, so they must follow the list and not the order in which the
    // measurements ended.
    EXPECT_EQ(results[i].host, hosts[i]);
    EXPECT_TRUE(results[i].ms);
  }
  // The hosts past the limit must be left alone entirely, not just be missing from the answer.
  for (std::size_t i = max_ping_hosts; i < listeners.size(); ++i) {
    EXPECT_FALSE(has_pending_connection(listeners[i])) << "host " << i << " was measured";
  }
}

TEST(PingHosts, AnswerWaitsForAHostThatDoesNotAnswer) {
  // With its queue full, the listener neither accepts nor refuses a new connection, so this
  // measurement ends by running out of time.
  const auto full = listen_on("127.0.0.1", 0);
  const auto filler = fill_backlog(full);
  const auto listener = listen_on("127.0.0.1");
  const std::vector<std::string> hosts = {loopback_text(full), loopback_text(listener)};
  const auto results = single_result(run_ping(hosts, nullptr));
  // Both entries come in one event. The quick second host does not get ahead of the slow first
  // one, whose entry is kept without a time.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], (PingEntry{hosts[0], std::nullopt}));
  EXPECT_EQ(results[1].host, hosts[1]);
  EXPECT_TRUE(results[1].ms);
}

TEST(PingHosts, AMeasurementThatThrewHasNoEntry) {
  const auto listener = listen_on("127.0.0.1");
  EXPECT_TRUE(
      single_result(run_ping({loopback_text(listener)}, std::make_shared<ThrowingProtect>()))
          .empty());
  // An empty list is still answered, with one event that holds no entries.
  EXPECT_TRUE(single_result(run_ping({}, nullptr)).empty());
}

}  // namespace
}  // namespace qn::helper
