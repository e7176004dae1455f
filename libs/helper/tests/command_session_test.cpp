// The helper's command session over a socketpair, with literal lines: the
// commands and their events, starts through a stand-in, the ends of a session and
// the parent watch.

#include "helper/command_session.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/log_capture.hpp"
#include "helper/line_codec.hpp"
#include "helper/log_targets.hpp"
#include "helper/parent_watch.hpp"
#include "helper/tests/support/session_rig.hpp"

namespace qn::helper {
namespace {

using namespace std::chrono_literals;
using qn::test::ClientEnd;
using test::Connection;
using test::SessionRig;

// Events are compared as whole text, so the order of keys and the explicit nulls are part of what
// these tests pin down.
const std::string kStop = R"({"cmd":"stop"})";
const std::string kShutdown = R"({"cmd":"shutdown"})";
const std::string kStopped = R"({"evt":"state","state":"stopped","detail":null})";
const std::string kStopResult = R"({"evt":"result","cmd":"stop","ok":true,"error":null})";
const std::string kProbing = R"({"evt":"state","state":"probing","detail":null})";
const std::string kStandInFailed =
    R"({"evt":"state","state":"failed","detail":"probe node: stand-in refused"})";

// One helper session on its own socketpair.
struct HelperSession {
  // The session starts running in the last initializer, which moves the reader and writer out of
  // `conn`; afterwards only the client end of `conn` is of use.
  explicit HelperSession(SessionOptions options = test::short_options(),
                         std::optional<std::uint32_t> parent = std::nullopt)
      : conn(rig.connect()),
        end(rig.run(run_helper_session(std::move(conn.reader), std::move(conn.writer), parent,
                                       std::move(options)))) {}

  // Sends `lines`, each with its line feed.
  void send(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) {
      all += l + "\n";
    }
    // A failed ASSERT leaves only this helper, not the calling test, which goes on to its next
    // expectation.
    ASSERT_TRUE(conn.client.send(all));
  }
  // The next `n` lines; fewer when the stream ends or stays silent.
  std::vector<std::string> lines(std::size_t n) {
    std::vector<std::string> got;
    while (got.size() < n) {
      auto l = conn.client.line();
      if (!l) {
        break;
      }
      got.push_back(std::move(*l));
    }
    return got;
  }
  // "" for an end without reason; "timed out" when the session did not end.
  std::string end_text(std::chrono::seconds within = 10s) {
    // get() empties the future, so once this has returned the session's end it must not be called
    // again for the same session.
    if (end.wait_for(within) != std::future_status::ready) {
      return "timed out";
    }
    return test::end_text(end.get());
  }

  // The order of these members matters: `conn` is made from `rig`, and `end` from both.
  SessionRig rig;
  Connection conn;
  std::future<HelperSessionEnd> end;
};

// All cases share one session, which also shows that a bad command is answered and the session
// carries on.
TEST(CommandSession, EachCommandAnswersWithItsEventsWithoutATunnel) {
  struct Case {
    const char* name;
    std::vector<std::string> sent;
    std::vector<std::string> want;
  };
  // In {"cmd":"Stop"} the brace is column 1, the key 2 to 6, the colon 7 and the value 8 to 13,
  // hence "column 13" in the wrong-case answer. The invalid domain given to set_adblock does not
  // turn its result into an error.
  const Case cases[] = {
      {"heartbeat", {R"({"cmd":"heartbeat"})"}, {}},
      {"stop", {kStop}, {kStopped, kStopResult}},
      {"stop with unknown keys, and in the array form",
       {R"({"reason":1,"cmd":"stop"})", R"(["stop"])"},
       {kStopped, kStopResult, kStopped, kStopResult}},
      {"update_routing",
       {R"({"cmd":"update_routing","routing":{"direct_suffixes":["example"]}})"},
       {R"({"evt":"result","cmd":"update_routing","ok":true,"error":null})"}},
      {"set_adblock",
       {R"({"cmd":"set_adblock","domains":["ads.example","not a domain"]})"},
       {R"({"evt":"result","cmd":"set_adblock","ok":true,"error":null})"}},
      {"start with refused parameters",
       {R"({"cmd":"start","server":"","uuid":"u","sni":"s","public_key":"k","short_id":""})"},
       {R"({"evt":"state","state":"failed","detail":"bad server"})"}},
      {"start whose node key does not decode",
       {R"({"cmd":"start","server":"a","uuid":"0a1b2c3d-0000-4000-8000-00000000cafe",)"
        R"("sni":"s","public_key":"AAAA","short_id":""})"},
       {R"({"evt":"state","state":"failed","detail":"bad server config: PublicKey"})"}},
      {"empty lines",
       {"", "\r"},
       {R"({"evt":"result","cmd":"?","ok":false,)"
        R"("error":"bad command: EOF while parsing a value at line 1 column 0"})",
        R"({"evt":"result","cmd":"?","ok":false,)"
        R"("error":"bad command: EOF while parsing a value at line 1 column 0"})"}},
      {"a variant name in the wrong case",
       {R"({"cmd":"Stop"})"},
       {R"({"evt":"result","cmd":"?","ok":false,"error":"bad command: unknown variant `Stop`, )"
        R"(expected one of `start`, `update_routing`, `set_adblock`, `ping`, `stop`, )"
        R"(`heartbeat`, `shutdown` at line 1 column 13"})"}},
      {"a start without its short id",
       {R"({"cmd":"start","server":"a","uuid":"u","sni":"s","public_key":"k"})"},
       {R"({"evt":"result","cmd":"?","ok":false,"error":"bad command: missing field `short_id`"})"}},
  };
  HelperSession s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A stop after each case marks where its events end.
    auto sent = c.sent;
    // Without this marker, a case that expects no events, such as the heartbeat, could only be
    // checked by waiting for silence.
    sent.push_back(kStop);
    s.send(sent);
    auto want = c.want;
    want.push_back(kStopped);
    want.push_back(kStopResult);
    EXPECT_EQ(s.lines(want.size()), want);
  }
  s.send({kShutdown});
  // After the shutdown nothing more may arrive: rest() has to come back empty and report the end
  // of the stream.
  bool ended = false;
  EXPECT_TRUE(s.conn.client.rest(ended).empty());
  EXPECT_TRUE(ended);
  EXPECT_EQ(s.end_text(), "");
}

TEST(CommandSession, PingAnswersLaterWithUnprotectedSockets) {
  // A loopback port nobody listens on: bound, then closed.
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so bind picks a free one and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(probe);
  // sin_port is in network byte order and has to be turned round before it is printed.
  const std::string host = fmt::format("127.0.0.1:{}", ntohs(addr.sin_port));

  HelperSession s;
  s.send({R"({"cmd":"ping","hosts":[]})"});
  EXPECT_EQ(s.lines(1), (std::vector<std::string>{R"({"evt":"ping_result","results":[]})"}));
  // The doubled braces are fmt's escapes for single ones; only the inner {} is replaced by the
  // host. A refused connection gives a null time, not a missing entry.
  s.send({fmt::format(R"({{"cmd":"ping","hosts":["{}"]}})", host)});
  EXPECT_EQ(s.lines(1),
            (std::vector<std::string>{fmt::format(
                R"({{"evt":"ping_result","results":[{{"host":"{}","ms":null}}]}})", host)}));
}

// The failure has to reach both sides with its full text: the client as an event, the log as a
// line naming the server.
TEST(CommandSession, StartReportsProbingThenTheWholeFailure) {
  log::Capture capture;
  test::StartStandIn stand_in;
  auto options = test::short_options();
  options.start_tunnel = stand_in.function();
  HelperSession s(options);
  s.send({test::start_line()});
  EXPECT_EQ(s.lines(2), (std::vector<std::string>{kProbing, kStandInFailed}));
  EXPECT_TRUE(capture.contains(log_target, "starting session to 127.0.0.1"));
  EXPECT_TRUE(
      capture.contains(log_target, "session to 127.0.0.1 failed: probe node: stand-in refused"));
  s.send({kShutdown});
  EXPECT_EQ(s.end_text(), "");
}

TEST(CommandSession, AStopWhileStartingSilencesTheStartAndStartsWaitTheirTurn) {
  log::Capture capture;
  test::StartStandIn stand_in(0);
  auto options = test::short_options();
  options.start_tunnel = stand_in.function();
  HelperSession s(options);

  s.send({test::start_line()});
  // Without this wait the stop could overtake the start, and the test would no longer cover a
  // start that is under way.
  ASSERT_TRUE(stand_in.wait_calls(1));
  s.send({kStop});
  EXPECT_EQ(s.lines(3), (std::vector<std::string>{kProbing, kStopped, kStopResult}));
  stand_in.release();
  // The second start comes up only once the first is over: it ran alone.
  s.send({test::start_line()});
  // The second call is awaited before its release, so that the release cannot be spent on the
  // first start.
  ASSERT_TRUE(stand_in.wait_calls(2));
  stand_in.release();
  // Its failure first: a stop sent before it would silence this start too.
  EXPECT_EQ(s.lines(2), (std::vector<std::string>{kProbing, kStandInFailed}));
  s.send({kStop, kShutdown});
  bool ended = false;
  EXPECT_EQ(s.conn.client.rest(ended), (std::vector<std::string>{kStopped, kStopResult}));
  EXPECT_TRUE(ended);
  EXPECT_EQ(stand_in.most_at_once(), 1);
  const auto lines = capture.lines();
  // Of the two failing starts only the second may log " failed: "; a count of 2 would mean the
  // stopped one still spoke.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find(" failed: ") != l.npos; }),
            1)
      << "the stopped start logged its failure";
}

TEST(CommandSession, AStartSupersededWhileWaitingItsTurnNeverStarts) {
  test::StartStandIn stand_in(0);
  auto options = test::short_options();
  options.start_tunnel = stand_in.function();
  HelperSession s(options);

  s.send({test::start_line()});
  ASSERT_TRUE(stand_in.wait_calls(1));
  // Sent in one write while the first start is held. The second start still reports probing at
  // once, before its turn, so two probing lines come ahead of the stop's answer.
  s.send({test::start_line(), kStop});
  EXPECT_EQ(s.lines(4), (std::vector<std::string>{kProbing, kProbing, kStopped, kStopResult}));
  stand_in.release();
  // The second start was stopped while the first held the gate: the next call
  // is the third start's.
  s.send({test::start_line()});
  // Seen before the wait below, this probing line belongs to the third start.
  EXPECT_EQ(s.lines(1), (std::vector<std::string>{kProbing}));
  ASSERT_TRUE(stand_in.wait_calls(2));
  stand_in.release();
  EXPECT_EQ(s.lines(1), (std::vector<std::string>{kStandInFailed}));
  EXPECT_EQ(stand_in.calls(), 2);
  s.send({kShutdown});
  EXPECT_EQ(s.end_text(), "");
}

TEST(CommandSession, EndsWithTheQueuedEventsWrittenFirst) {
  struct Case {
    const char* name;
    std::string sent;
    bool close_after = false;
  };
  // The second case leaves the command without a line feed, so the end of the stream has to
  // complete the line and the stop must still be carried out.
  const Case cases[] = {
      {"shutdown behind a stop in one write", kStop + "\n" + kShutdown + "\n"},
      {"end of stream after a stop without its line feed", kStop, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HelperSession s;
    ASSERT_TRUE(s.conn.client.send(c.sent));
    if (c.close_after) {
      s.conn.client.close_write();
    }
    bool ended = false;
    // rest() reads to the end of the stream, so this fails if the session closes before its queue
    // is written, and also if it writes anything extra.
    EXPECT_EQ(s.conn.client.rest(ended), (std::vector<std::string>{kStopped, kStopResult}));
    EXPECT_TRUE(ended);
    EXPECT_EQ(s.end_text(), "");
  }
}

TEST(CommandSession, SixteenMebibyteLinesAreReadAndLongerOnesEndTheSession) {
  // {"cmd":"stop","pad":"aaa…"} of exactly the limit.
  const std::string head = R"({"cmd":"stop","pad":")";
  // The head is 21 bytes and the closing quote and brace are 2, so the padding is the limit less
  // 23. The line feed that send() adds comes on top: the limit counts the line without it.
  std::string whole = head + std::string(max_line_bytes - head.size() - 2, 'a') + "\"}";
  ASSERT_EQ(whole.size(), max_line_bytes);
  {
    HelperSession s;
    s.send({whole});
    EXPECT_EQ(s.lines(2), (std::vector<std::string>{kStopped, kStopResult}));
  }
  // A fresh session, as the oversized line is meant to end it.
  HelperSession s;
  // Far short of its end, and the client waits: the session must not.
  ASSERT_TRUE(s.conn.client.send(whole + std::string(4096, 'a')));
  EXPECT_EQ(s.end_text(), "oversized message");
  bool ended = false;
  EXPECT_TRUE(s.conn.client.rest(ended).empty());
  EXPECT_TRUE(ended);
}

TEST(CommandSession, InvalidUtf8EndsTheSessionWithItsText) {
  HelperSession s;
  // The bytes c0 af are an overlong form of '/', which UTF-8 forbids. The hex escape stops at 'o'
  // because that is no hex digit; a letter from a to f there would be taken into it.
  ASSERT_TRUE(s.conn.client.send("{\"cmd\":\"st\xc0\xafop\"}\n"));
  EXPECT_EQ(s.end_text(), "stream did not contain valid UTF-8");
}

TEST(CommandSession, AnyLineCountsAsASignOfLife) {
  // A clock moved by hand lets the test cross the ten-second limit without waiting for it.
  auto clock = std::make_shared<ManualClock>();
  auto options = test::short_options();
  options.clock = clock;
  HelperSession s(options);
  clock->advance(9s);
  s.send({""});  // does not decode, yet counts
  // Reading the answer proves that the line was handled before the clock moves on; otherwise it
  // could be counted at the later time.
  EXPECT_EQ(s.lines(1).size(), 1u);
  clock->advance(9s);
  s.send({kStop});
  EXPECT_EQ(s.lines(2), (std::vector<std::string>{kStopped, kStopResult}))
      << "ended 18 s after the start though a line came 9 s before";
  // Measured from the stop, the last line sent, this is one nanosecond more than ten seconds.
  clock->advance(10s + 1ns);
  EXPECT_EQ(s.end_text(), "GUI stopped heart-beating");
}

// Default options and the real clock are used here, so this test takes over ten seconds to run.
// The upper bound of 12.5 s leaves room for the session to notice the silence.
TEST(CommandSession, SilenceEndsItJustAfterTenSecondsWithTheRealTimings) {
  const auto began = std::chrono::steady_clock::now();
  HelperSession s(SessionOptions{});
  // The wait is 20 s because end_text's usual 10 s would run out before the session ends.
  EXPECT_EQ(s.end_text(20s), "GUI stopped heart-beating");
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GT(took, 10s);
  EXPECT_LT(took, 12500ms);
}

TEST(CommandSession, AClientThatStopsReadingCannotHoldTheEnd) {
  SessionRig rig;
  Connection conn = rig.connect(4096);
  auto end = rig.run(run_helper_session(std::move(conn.reader), std::move(conn.writer),
                                        std::nullopt, test::short_options()));
  // Far more events than the socket holds, and nobody reads them.
  std::string stops;
  // Each stop is answered by 48 and 53 bytes, line feeds included, so 1000 of them queue about 101
  // kB in 2000 events.
  for (int i = 0; i < 1000; ++i) {
    stops += kStop + "\n";
  }
  ASSERT_TRUE(conn.client.send(stops + kShutdown + "\n"));
  // Nothing has been read from the client end yet, so the session has to finish while its writer
  // is still blocked.
  ASSERT_EQ(end.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(test::end_text(end.get()), "");
  // The writer ended with its socket shut: the client reads what was written,
  // then the end, long before the last event.
  bool ended = false;
  // Fewer than the 2000 queued events shows that the writer was cut off and did not drain the
  // queue.
  EXPECT_LT(conn.client.rest(ended).size(), 2000u);
  EXPECT_TRUE(ended);
}

TEST(CommandSession, AClientThatNeverReadsIsEndedPastTheQueueCap) {
  auto options = test::short_options();
  // The end text prints this cap as "2 MiB", so the two have to change together.
  options.max_queued_event_bytes = 2 * 1024 * 1024;
  HelperSession s(options);
  // Each line is answered by a result that repeats its unknown command: together
  // far past the cap, and the client reads none of them.
  const std::string line = R"({"cmd":")" + std::string(1 << 20, 'x') + "\"}\n";
  // A thread of its own, since a send may block once the session stops reading. Eight lines of 1
  // MiB would bring over 8 MiB of answers; the loop stops at the first send that fails.
  std::thread sender([&] {
    for (int i = 0; i < 8 && s.conn.client.send(line); ++i) {
    }
  });
  // The end is awaited before the join, so the sender is not left waiting on a session that still
  // runs.
  EXPECT_EQ(s.end_text(), "the client left more than 2 MiB of events unread");
  sender.join();
}

// A child process that only waits to be killed.
pid_t idle_child() {
  // The child stays in its loop, as pause() returns after a handled signal, and so it never runs
  // on into the test program's code. A failed fork returns -1, which callers rule out with
  // ASSERT_GT.
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) {
      ::pause();
    }
  }
  return pid;
}

TEST(ParentWatch, AProcessIsAliveUntilReaped) {
  EXPECT_TRUE(process_alive(static_cast<std::uint32_t>(::getpid())));
  const pid_t child = idle_child();
  ASSERT_GT(child, 0);
  EXPECT_TRUE(process_alive(static_cast<std::uint32_t>(child)));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The waitpid above is needed: a killed child that nobody has reaped still has its process id
  // and would count as alive.
  EXPECT_FALSE(process_alive(static_cast<std::uint32_t>(child)));
  // Not a process id at all: kill() would read these as process groups.
  EXPECT_FALSE(process_alive(0));
  // As a signed process id this is -1, which kill() takes to mean every process the caller may
  // signal.
  EXPECT_FALSE(process_alive(0xffffffffu));
}

TEST(ParentWatch, AParentThatGoesDropsTheSessionWithoutAWord) {
  const pid_t parent = idle_child();
  ASSERT_GT(parent, 0);
  HelperSession s(test::short_options(), static_cast<std::uint32_t>(parent));
  s.send({kStop});
  // A full exchange first shows that the session serves its client while the parent lives, so the
  // end below comes from the kill.
  EXPECT_EQ(s.lines(2), (std::vector<std::string>{kStopped, kStopResult}));
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  EXPECT_EQ(s.end_text(), "parent gone");
  bool ended = false;
  // The reason is known only to the helper's side; the client sees the stream close with no
  // further event.
  EXPECT_TRUE(s.conn.client.rest(ended).empty());
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace qn::helper
