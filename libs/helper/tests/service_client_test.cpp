// The tunnel service's client sessions over socketpairs: the permit, the hello,
// the refusals and the log lines.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/local/stream_protocol.hpp>
#include <asio/this_coro.hpp>
#include <memory>
#include <string>
#include <vector>

#include "base/log_capture.hpp"
#include "helper/command_session.hpp"
#include "helper/log_targets.hpp"
#include "helper/tests/support/session_rig.hpp"

namespace qn::helper {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::SessionRig;

// The refusal is an ordinary result event for "hello", sent in place of the greeting. The test
// compares the whole line, so the wording counts.
const std::string kBusy = R"({"evt":"result","cmd":"hello","ok":false,)"
                          R"("error":"another Quorvanet window is using the service"})";

// The session runs inside the test process, so the pid in the greeting is the test's own. The
// token is empty in a greeting from the service.
std::string service_hello() {
  return fmt::format(R"({{"evt":"hello","token":"","version":1,"pid":{},"app_version":"0.4.9"}})",
                     ::getpid());
}

// One client whose session starts on construction. Members are initialised in the order they are
// declared, and the session takes its reader and writer out of conn, so conn has to stay declared
// before done.
struct ServiceClient {
  ServiceClient(SessionRig& rig, std::string label, const ServiceContext& context)
      : conn(rig.connect()),
        done(rig.run(run_service_client(std::move(label), std::move(conn.reader),
                                        std::move(conn.writer), context, test::short_options()))) {}

  // Waits with a limit, so a session that hangs fails the test instead of blocking it.
  bool finished(std::chrono::seconds within = 10s) {
    return done.wait_for(within) == std::future_status::ready;
  }

  Connection conn;
  std::future<void> done;
};

// Both clients share one context, and with it a single permit. The first client's greeting is read
// before the second one starts, which makes sure that the first already holds the permit.
TEST(ServiceClient, OneClientAtATimeGreetedAndLogged) {
  log::Capture capture;
  SessionRig rig;
  const ServiceContext context{std::make_shared<async::AsyncSemaphore>(1)};

  ServiceClient first(rig, "uid Some(1000)", context);
  EXPECT_EQ(first.conn.client.line(), service_hello());

  ServiceClient second(rig, "uid Some(1001)", context);
  bool ended = false;
  // Reads up to the end of the stream, so this shows both that the refusal is the one line sent
  // and that the connection is then closed.
  EXPECT_EQ(second.conn.client.rest(ended), (std::vector<std::string>{kBusy}));
  EXPECT_TRUE(ended);
  ASSERT_TRUE(second.finished());

  // The first works on undisturbed.
  ASSERT_TRUE(first.conn.client.send("{\"cmd\":\"stop\"}\n"));
  // A stop is answered even though nothing was started: first the state event, then the result of
  // the command.
  EXPECT_EQ(first.conn.client.line(), R"({"evt":"state","state":"stopped","detail":null})");
  EXPECT_EQ(first.conn.client.line(), R"({"evt":"result","cmd":"stop","ok":true,"error":null})");
  // Closing the client's sending side is a normal end: the log gets a disconnect line but no
  // "client session ended" line, which is checked below.
  first.conn.client.close_write();
  ASSERT_TRUE(first.finished());
  EXPECT_TRUE(capture.contains(service_log_target, "client connected (uid Some(1000))"));
  EXPECT_TRUE(capture.contains(service_log_target, "client disconnected (uid Some(1000))"));
  EXPECT_FALSE(capture.contains(service_log_target, "uid Some(1001)")) << "the busy refusal logs";
  EXPECT_FALSE(capture.contains(service_log_target, "client session ended"));

  // The permit is back; an end with a reason is logged.
  ServiceClient third(rig, "uid Some(0)", context);
  EXPECT_EQ(third.conn.client.line(), service_hello());
  // The byte 0xff cannot occur in UTF-8 text, so reading this line ends the session with an error
  // that has to be logged.
  ASSERT_TRUE(third.conn.client.send("\xff\n"));
  ASSERT_TRUE(third.finished());
  EXPECT_TRUE(capture.contains(service_log_target,
                               "client session ended: stream did not contain valid UTF-8"));
  EXPECT_TRUE(capture.contains(service_log_target, "client disconnected (uid Some(0))"));
  // Back to the initial count of one: neither the refused client nor the failed session has kept
  // or added a permit.
  EXPECT_EQ(context.client_permit->available(), 1u);
}

// The client's end is closed before the session starts, so writing the greeting fails. Such a
// client was never greeted, so no disconnect is logged either, but its permit must still come
// back.
TEST(ServiceClient, AHelloThatCannotBeWrittenEndsQuietlyAndFreesThePermit) {
  log::Capture capture;
  SessionRig rig;
  const ServiceContext context{std::make_shared<async::AsyncSemaphore>(1)};
  Connection conn = rig.connect();
  { auto gone = std::move(conn.client); }
  auto done = rig.run(run_service_client("uid None", std::move(conn.reader), std::move(conn.writer),
                                         context, test::short_options()));
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(context.client_permit->available(), 1u);
  EXPECT_FALSE(capture.contains(service_log_target, "client disconnected"));
  EXPECT_FALSE(capture.contains(service_log_target, "client session ended"));
}

TEST(ServiceClient, NotTheOwnerGetsItsRefusalAndTheEnd) {
  SessionRig rig;
  // reply_not_owner takes the connection whole, before any split.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  qn::test::ClientEnd client(fds[1]);
  // The descriptor is passed as a parameter because a coroutine keeps its parameters in its own
  // frame. A capture would live in the temporary lambda, which is gone once this statement ends,
  // possibly before the coroutine has run.
  auto done = rig.run([](int fd) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    asio::local::stream_protocol::socket stream(executor);
    // The socket takes over the descriptor here, so the test does not close fds[0] itself.
    stream.assign(asio::local::stream_protocol(), fd);
    co_await reply_not_owner(std::move(stream));
  }(fds[0]));
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  bool ended = false;
  EXPECT_EQ(client.rest(ended),
            (std::vector<std::string>{
                R"({"evt":"result","cmd":"hello","ok":false,"error":"not-owner"})"}));
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace qn::helper
