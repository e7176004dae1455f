// Signing in through the whole back end: password, registration and pairing code
// against the test API servers, and the browser sign-in against its real loopback
// listener, with a browser that plays the web site by coming back with curl.

#include <gtest/gtest.h>

#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/file.hpp"
#include "support/account_script.hpp"
#include "support/backend_harness.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
using qn::test::RecordedRequest;
using qn::test::ScriptedReply;

const std::string kGrant = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kAuth = R"({"token":"new-token","user":{"id":7,"email":"a@b.c"}})";
const api::web_signin::SignInPageTexts kTexts{"Done", "Close the tab", "Cancelled", "Failed"};

// The listener's port in the sign-in page's address.
std::uint16_t port_of(const std::string& url) {
  // In "/?port=40123" the search stops at the "p", and 5 characters further on the digits begin.
  // Parsing ends at the first character that is no digit, so anything after the number does no
  // harm. An address without a port gives 0.
  const auto at = url.find("port=");
  std::uint16_t port = 0;
  if (at != std::string::npos) {
    const char* digits = url.data() + at + 5;
    std::from_chars(digits, url.data() + url.size(), port);
  }
  return port;
}

// Plays the web site and the browser: records each sign-in page it is asked to
// open and, when told what to bring back, calls the listener back with that query
// (on a thread of its own: open() returns before the listener waits).
class PlayingBrowser final : public api::BrowserOpener {
 public:
  // A std::thread destroyed while still joinable ends the program, so the callers are joined here
  // even if a test never did so.
  ~PlayingBrowser() override { join(); }

  // What the browser brings back after each open; none: nothing by itself.
  // `opens` false: the browser cannot be started.
  void play(std::optional<std::string> query, bool opens = true) {
    // The test thread sets these values while open() may read them on a thread of the back end.
    std::scoped_lock lock(lock_);
    query_ = std::move(query);
    failing_ = !opens;
  }

  // The address is recorded before the failure is reported, so url() also sees pages that could
  // not be opened.
  Result<void> open(const std::string& url) override {
    std::scoped_lock lock(lock_);
    urls_.push_back(url);
    opened_.notify_all();
    if (failing_) {
      return io_other("no browser here");
    }
    if (query_) {
      // The thread gets its own copies of port and query, as play() may replace query_ while curl
      // is still running.
      callers_.emplace_back([port = port_of(url), query = *query_] { come_back(port, query); });
    }
    return {};
  }

  // The n-th page asked for (from 0), once it has been.
  std::string url(std::size_t n) {
    std::unique_lock lock(lock_);
    // The condition is tested before waiting, so a page opened earlier is found at once. After a
    // timeout the expectation fails and an empty string is returned in place of a read past the
    // end.
    EXPECT_TRUE(opened_.wait_for(lock, test::event_wait, [&] { return urls_.size() > n; }));
    return urls_.size() > n ? urls_[n] : "";
  }

  // The listener's answer to the browser coming back with `query`.
  static std::string come_back(std::uint16_t port, const std::string& query) {
    // With -s curl prints no error text, so the output is empty when nothing listens on the port.
    // The tests use that to tell that a listener has gone. The time limit keeps a listener that
    // never answers from hanging the test.
    return qn::test::run({"curl", "-s", "--max-time", "20",
                          fmt::format("http://127.0.0.1:{}/{}", port, query)})
        .output;
  }

  void join() {
    std::vector<std::thread> callers;
    {
      // The threads are taken out under the lock but joined without it, since a join can last as
      // long as curl's 20 seconds and would hold up open() and url(). A second call finds an empty
      // list and does nothing.
      std::scoped_lock lock(lock_);
      callers.swap(callers_);
    }
    for (auto& t : callers) {
      t.join();
    }
  }

 private:
  // Guards all the members below.
  std::mutex lock_;
  std::condition_variable opened_;
  std::vector<std::string> urls_;
  std::optional<std::string> query_;
  bool failing_ = false;
  std::vector<std::thread> callers_;
};

// Runs the back end with a scripted account and a PlayingBrowser in place of a real one. Tests set
// up replies and options first, then call start(), send commands and compare the events that come
// out.
class SignInTasks : public test::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    test::script_account(*a_);
    // Taken after the account is scripted, so requests() leaves out whatever the server had
    // recorded up to this point.
    mark_ = a_->requests().size();
    // The device name in the sign-in bodies, "desk-1 (Linux)", is built from this.
    env["HOSTNAME"] = "desk-1";
    options.browser = player;
  }
  void TearDown() override {
    BackendTest::TearDown();
    // Joined after the base class has torn down, so callers started up to that moment are
    // included.
    player->join();
  }

  // Keeps the order in which the server recorded the requests, so back() is the newest one for
  // that path.
  std::vector<RecordedRequest> requests(std::string_view path) const {
    auto all = a_->requests();
    std::vector<RecordedRequest> out;
    for (std::size_t i = mark_; i < all.size(); ++i) {
      if (test::path_of(all[i]) == path) {
        out.push_back(all[i]);
      }
    }
    return out;
  }
  // The back end's own log lines, their messages only (the API client logs every
  // request's outcome besides).
  std::vector<std::string> backend_lines() const {
    constexpr std::string_view target = " quorvanet::backend: ";
    std::vector<std::string> messages;
    for (const auto& line : capture.lines()) {
      // The target is searched with its surrounding blanks and colon; what precedes it, such as
      // time and level, is cut off with it.
      if (const auto at = line.find(target); at != std::string::npos) {
        messages.push_back(line.substr(at + target.size()));
      }
    }
    return messages;
  }
  // SignedIn and the account refresh's events.
  static std::vector<BackendEvent> signed_in() {
    // The token and the address come from kAuth, which is the reply for each kind of sign-in here.
    std::vector<BackendEvent> events = {event::SignedIn{"new-token", "a@b.c"}};
    for (auto& e : test::account_events()) {
      events.push_back(std::move(e));
    }
    return events;
  }
  static std::vector<BackendEvent> then(std::vector<BackendEvent> events, BackendEvent last) {
    events.push_back(std::move(last));
    return events;
  }
  // A whole browser sign-in: SignInBusy(true), `events`, SignInBusy(false).
  static std::vector<BackendEvent> busy_around(std::vector<BackendEvent> events) {
    // Signing in by browser must report busy before anything else and idle after everything else,
    // on success and on failure alike.
    events.insert(events.begin(), event::SignInBusy{true});
    return then(std::move(events), event::SignInBusy{false});
  }

  // Takes usage totals and service status out of the comparison, so a test lists just the events
  // that signing in and the account refresh cause.
  const test::EventFilter own = test::ignoring<event::UsageTotals, event::ServiceStatus>();
  // Shared between the fixture and the back end's options, so a test can steer and question the
  // same browser the back end opens.
  std::shared_ptr<PlayingBrowser> player = std::make_shared<PlayingBrowser>();

 private:
  std::size_t mark_ = 0;
};

// Blanks and capitals in the address, password and code must reach the server untouched, so the
// whole body is compared, down to the order of its fields.
TEST_F(SignInTasks, EachWayReachesItsPathWithTheDeviceNameAndTheTextsAsTyped) {
  struct Case {
    std::string name;
    BackendCommand command;
    std::string path;
    std::string body;
  };
  const Case cases[] = {
      {"login", command::SignIn{"A@B.c ", " pw 1", false}, "/v1/auth/login",
       "{\n  \"email\": \"A@B.c \",\n  \"password\": \" pw 1\",\n  \"device_id\": \"dev-1\",\n"
       "  \"device_name\": \"desk-1 (Linux)\",\n  \"platform\": \"linux\"\n}"},
      {"registration", command::SignIn{"n@b.c", "pw", true}, "/v1/auth/register",
       "{\n  \"email\": \"n@b.c\",\n  \"password\": \"pw\",\n  \"device_id\": \"dev-1\",\n"
       "  \"device_name\": \"desk-1 (Linux)\",\n  \"platform\": \"linux\"\n}"},
      {"pairing code with blanks", command::SignInWithCode{" 123 456 "}, "/v1/auth/pair",
       "{\n  \"code\": \" 123 456 \",\n  \"device_id\": \"dev-1\",\n"
       "  \"device_name\": \"desk-1 (Linux)\",\n  \"platform\": \"linux\"\n}"},
  };
  for (const auto& c : cases) {
    a_->script(c.path, {ScriptedReply::ok(std::string(kAuth))});
  }
  start(std::nullopt, "en", "dev-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    send(c.command);
    EXPECT_TRUE(tap.expect_events(signed_in(), test::event_wait, own));
    const auto sent = requests(c.path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.body);
    // Signing in carries no token. For the second and third case this holds because the round
    // before ended by dropping its token.
    EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
    // The refresh after it carries the new token.
    const auto profiles = requests("/v1/user/profile");
    ASSERT_FALSE(profiles.empty());
    // Profile requests pile up over the rounds, so the newest one is looked at.
    EXPECT_EQ(profiles.back().header("Authorization"), "Bearer new-token");
    send(command::SetToken{std::nullopt});
  }
}

// With no session to lose, a 401 is just a wrong password: no SignedOut event, no log line, and
// the cached profile stays.
TEST_F(SignInTasks, AWrongPasswordWhileSignedOutIsOnlySignInFailed) {
  a_->script("/v1/auth/login",
             {ScriptedReply::text(401, R"({"ok":false,"error":"Wrong password"})")});
  // Serves as a marker: signing out deletes this file, so its unchanged text at the end shows that
  // no sign-out took place.
  cache_.write("profile.json", R"({"id":1})");
  start();
  send(command::SignIn{"a@b.c", "bad", false});
  EXPECT_TRUE(tap.expect_events({event::SignInFailed{"Wrong password"}}, test::event_wait, own));
  // Still signed out: a refresh sends nothing, and the device list goes without a token.
  a_->script("/v1/user/devices", {ScriptedReply::ok(R"({"devices":[]})")});
  send(command::RefreshAccount{});
  // The device list does answer, which gives the test an event to wait for; the refresh before it
  // would leave nothing to see.
  send(command::LoadDevices{});
  EXPECT_TRUE(tap.expect_events({event::Devices{api::DevicesResponse{}}}, test::event_wait, own));
  EXPECT_TRUE(requests("/v1/user/profile").empty());
  EXPECT_EQ(requests("/v1/user/devices").at(0).header("Authorization"), std::nullopt);
  EXPECT_EQ(backend_lines(), std::vector<std::string>{});
  EXPECT_EQ(read_file(cache_path("profile.json")).value_or(""), R"({"id":1})");
}

// The counterpart of the test above: the same status with a token held ends that session, deletes
// the cached profile and only then reports the failed sign-in.
TEST_F(SignInTasks, A401WhileATokenIsHeldSignsOutFirst) {
  a_->script("/v1/auth/pair", {ScriptedReply::text(401, R"({"ok":false,"error":"Expired"})")});
  cache_.write("profile.json", R"({"id":1})");
  start("old-token");
  send(command::SignInWithCode{"123456"});
  EXPECT_TRUE(tap.expect_events({event::SignedOut{}, event::SignInFailed{"Expired"}},
                                test::event_wait, own));
  EXPECT_EQ(backend_lines(), std::vector<std::string>{"session rejected (401) \u2014 signing out"});
  EXPECT_FALSE(std::filesystem::exists(cache_path("profile.json")));
}

TEST_F(SignInTasks, BrowserGrantSignsInWithTheNewToken) {
  a_->script("/v1/auth/desktop", {ScriptedReply::ok(std::string(kAuth))});
  // Must be set before the command is sent, because open() looks at the query at the moment the
  // page is opened.
  player->play("?grant=" + kGrant);
  start();
  send(command::SignInWithBrowser{kTexts});
  EXPECT_TRUE(tap.expect_events(busy_around(signed_in()), test::event_wait, own));
  EXPECT_TRUE(player->url(0).starts_with(options.web_base + "/auth/desktop/?port="))
      << player->url(0);

  const auto exchanged = requests("/v1/auth/desktop");
  ASSERT_EQ(exchanged.size(), 1u);
  // The body is checked from both ends, as the verifier in the middle is a value the test does not
  // know.
  EXPECT_TRUE(
      exchanged[0].body.starts_with("{\n  \"grant\": \"" + kGrant + "\",\n  \"verifier\": \""))
      << exchanged[0].body;
  EXPECT_TRUE(exchanged[0].body.ends_with(
      "\",\n  \"device_name\": \"desk-1 (Linux)\",\n  \"platform\": \"linux\"\n}"))
      << exchanged[0].body;
  // The account refresh that follows asks each of these once, and already with the new token.
  for (const char* path : {"/v1/user/profile", "/v1/user/status", "/v1/support/tickets"}) {
    const auto refreshed = requests(path);
    ASSERT_EQ(refreshed.size(), 1u) << path;
    EXPECT_EQ(refreshed[0].header("Authorization"), "Bearer new-token") << path;
  }
}

TEST_F(SignInTasks, BrowserSignInsWithoutAGrantEndInANoticeOrInSilence) {
  struct Case {
    std::string name;
    std::optional<std::string> query;
    bool opens;
    std::vector<BackendEvent> want;
  };
  // An error code from the site becomes a GoogleError notice with its case kept, except
  // access_denied, which stays silent because the user chose it. Failures on this side of the
  // exchange become GoogleFailed with the reason, for instance the server's own "Grant expired".
  const Case cases[] = {
      {"the site reports a conflict",
       "?error=conflict",
       true,
       {event::Notice{toast::GoogleError{"conflict"}}}},
      {"the code as sent",
       "?error=Conflict",
       true,
       {event::Notice{toast::GoogleError{"Conflict"}}}},
      {"the user cancelled on the site", "?error=access_denied", true, {}},
      {"no browser",
       std::nullopt,
       false,
       {event::Notice{toast::GoogleFailed{"could not open the browser"}}}},
      {"the exchange refused",
       "?grant=" + kGrant,
       true,
       {event::Notice{toast::GoogleFailed{"Grant expired"}}}},
  };
  // Of the rows above, the last alone brings back a grant, so it is the one that uses this reply.
  a_->script("/v1/auth/desktop",
             {ScriptedReply::text(500, R"({"ok":false,"error":"Grant expired"})")});
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    player->play(c.query, c.opens);
    send(command::SignInWithBrowser{kTexts});
    EXPECT_TRUE(tap.expect_events(busy_around(c.want), test::event_wait, own));
  }
  // None of the rows signed in, so no account refresh may have followed.
  EXPECT_TRUE(requests("/v1/user/profile").empty());
}

TEST_F(SignInTasks, BrowserSignInCancelledWhileWaitingEndsQuietly) {
  start();
  send(command::SignInWithBrowser{kTexts});
  EXPECT_TRUE(tap.expect_events({event::SignInBusy{true}}, test::event_wait, own));
  // Waiting for the page also makes sure that the listener exists and its port is known before the
  // cancel is sent.
  const std::uint16_t port = port_of(player->url(0));
  send(command::CancelBrowserSignIn{});
  EXPECT_TRUE(tap.expect_events({event::SignInBusy{false}}, test::event_wait, own));
  // The listener has gone with it.
  EXPECT_EQ(PlayingBrowser::come_back(port, "?grant=" + kGrant), "");
  // The late grant found no listener, so it was never exchanged.
  EXPECT_TRUE(requests("/v1/auth/desktop").empty());
}

TEST_F(SignInTasks, BrowserSignInTimesOut) {
  // Set before start(). The player has no query to bring back, so nothing but this limit can end
  // the wait.
  options.timings.browser_sign_in = 200ms;
  start();
  send(command::SignInWithBrowser{kTexts});
  EXPECT_TRUE(tap.expect_events(busy_around({event::Notice{toast::GoogleFailed{"timed out"}}}),
                                test::event_wait, own));
}

// A cancel works as long as the listener waits for the browser. Once a grant has arrived the
// sign-in runs to its end, here with the full set of signed-in events.
TEST_F(SignInTasks, ACancelDuringTheExchangeDoesNotStopIt) {
  // The delay keeps the exchange under way for half a second, so the cancel arrives in the middle
  // of it.
  a_->script("/v1/auth/desktop", {ScriptedReply::ok(std::string(kAuth)).delay_head(500ms)});
  start();
  send(command::SignInWithBrowser{kTexts});
  EXPECT_TRUE(tap.expect_events({event::SignInBusy{true}}, test::event_wait, own));
  // The done page comes once the listener has decided; the exchange follows.
  EXPECT_NE(PlayingBrowser::come_back(port_of(player->url(0)), "?grant=" + kGrant), "");
  send(command::CancelBrowserSignIn{});
  EXPECT_TRUE(
      tap.expect_events(then(signed_in(), event::SignInBusy{false}), test::event_wait, own));
}

TEST_F(SignInTasks, ACancelReachesOnlyTheNewestOfTwoSignIns) {
  // One reply is enough, as the cancelled sign-in never gets to its exchange.
  a_->script("/v1/auth/desktop", {ScriptedReply::ok(std::string(kAuth))});
  start();
  // The second starts once the first has opened its page: the two tasks would
  // otherwise open theirs in either order.
  send(command::SignInWithBrowser{kTexts});
  const std::uint16_t first = port_of(player->url(0));
  send(command::SignInWithBrowser{kTexts});
  const std::uint16_t second = port_of(player->url(1));
  EXPECT_TRUE(
      tap.expect_events({event::SignInBusy{true}, event::SignInBusy{true}}, test::event_wait, own));
  // The checks below tell the two sign-ins apart by port, so they would mean nothing if both had
  // the same one.
  ASSERT_NE(first, second);

  send(command::CancelBrowserSignIn{});
  // A single idle event arrives, from the second sign-in; the first remains busy.
  EXPECT_TRUE(tap.expect_events({event::SignInBusy{false}}, test::event_wait, own));
  EXPECT_EQ(PlayingBrowser::come_back(second, "?grant=" + kGrant), "");

  // The older one still waits, and ends on its own.
  EXPECT_NE(PlayingBrowser::come_back(first, "?grant=" + kGrant), "");
  // The second idle event comes from the older sign-in, after its grant has been exchanged and the
  // account refreshed.
  EXPECT_TRUE(
      tap.expect_events(then(signed_in(), event::SignInBusy{false}), test::event_wait, own));
}

}  // namespace
}  // namespace qn::backend
