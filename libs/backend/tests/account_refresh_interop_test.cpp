/*
 * Tests the account refresh and the update check against scripted HTTP hosts, comparing both the
 * events sent and the requests made. Most tests build a ContextRig, call mark(), drive one task to
 * its end with run() and then read requests_seen(), which leaves out what earlier cases asked for.
 * The periodic test starts the whole back end instead and watches its events through the fixture's
 * tap.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <filesystem>

#include "backend/account_refresh.hpp"
#include "backend/update_check.hpp"
#include "support/backend_harness.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
using qn::test::ScriptedReply;
using test::ContextRig;
using test::kProfilePath;
using test::kStatusPath;

// Scripted paths leave out the /api prefix that recorded targets carry: this one is seen as
// /api/v1/support/tickets.
constexpr const char* kTicketsPath = "/v1/support/tickets";

// The other fields keep their defaults, which is also what a reply of {"id":5} must decode to for
// the events to compare equal.
api::User user(std::int64_t id) {
  api::User u;
  u.id = id;
  return u;
}

api::UserStatus premium_status() {
  api::UserStatus s;
  s.is_premium = true;
  return s;
}

api::SupportTicket ticket(std::string slug) {
  api::SupportTicket t;
  t.slug = std::move(slug);
  return t;
}

class AccountRefresh : public test::BackendTest {
 protected:
  // The tests rely on two things here: scripting a path again replaces its earlier reply, and a
  // single reply answers repeated requests.
  void script_account() {
    a_->script(kProfilePath, {ScriptedReply::ok(R"({"id":5})")});
    a_->script(kStatusPath, {ScriptedReply::ok(R"({"is_premium":true})")});
    a_->script(kTicketsPath, {ScriptedReply::ok(R"({"tickets":[{"slug":"t-1"}]})")});
  }
  // The targets the primary was asked for since `mark()`, each marked when it
  // carried the token.
  void mark() { seen_before_ = a_->requests().size(); }
  // The mark shows that an Authorization header was present, not what it held: a signed-in status
  // request reads "/api/v1/user/status +token".
  std::vector<std::string> requests_seen() {
    std::vector<std::string> seen;
    const auto requests = a_->requests();
    for (std::size_t i = seen_before_; i < requests.size(); ++i) {
      seen.push_back(requests[i].target + (requests[i].header("Authorization") ? " +token" : ""));
    }
    return seen;
  }
  bool run(asio::awaitable<void> task) { return qn::test::run_to_end(io, std::move(task)); }

  std::size_t seen_before_ = 0;

  asio::io_context io;
};

TEST_F(AccountRefresh, SignedOutAsksNothing) {
  // All three paths would answer, so a request sent by mistake would show up as an event as well.
  script_account();
  ContextRig rig(io, options);
  // requests_seen() covers the primary alone, so the backup host is counted separately.
  const std::size_t backup_before = b_->requests().size();
  mark();
  ASSERT_TRUE(run(refresh_account(rig.ctx)));
  EXPECT_TRUE(rig.tap.expect_quiet(0ms));
  EXPECT_TRUE(requests_seen().empty());
  EXPECT_EQ(b_->requests().size(), backup_before);
}

TEST_F(AccountRefresh, StepsRunInOrderAndFailuresStaySilent) {
  struct Case {
    const char* name;
    bool reachable;
    std::optional<ScriptedReply> profile;  // none: the normal reply
    std::vector<BackendEvent> want;
    std::vector<std::string> want_requests;
    bool cached_after;
  };
  const std::vector<std::string> all_with_token = {"/api/v1/user/profile +token",
                                                   "/api/v1/user/status +token",
                                                   "/api/v1/support/tickets +token"};
  // In the second case both base URLs are closed, so the primary sees nothing and the one event
  // comes from the cache. In the last case the 401 on the profile drops the token and the cached
  // profile; the two later requests go out without a token, and their own 401 replies must not add
  // a second SignedOut.
  const Case cases[] = {
      {"all three answer",
       true,
       std::nullopt,
       {event::Profile{user(5)}, event::UserStatus{premium_status()},
        event::Tickets{std::vector{ticket("t-1")}}},
       all_with_token,
       true},
      {"both hosts closed: the cached profile alone",
       false,
       std::nullopt,
       {event::Profile{user(9)}},
       {},
       true},
      {"profile 500: no fallback, the other two still sent",
       true,
       ScriptedReply::text(500, R"({"ok":false,"error":"down"})"),
       {event::UserStatus{premium_status()}, event::Tickets{std::vector{ticket("t-1")}}},
       all_with_token,
       true},
      {"profile 401: one sign-out, the rest without the token",
       true,
       ScriptedReply::text(401, R"({"ok":false,"error":"expired"})"),
       {event::SignedOut{}},
       {"/api/v1/user/profile +token", "/api/v1/user/status", "/api/v1/support/tickets"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_account();
    // The later two answer 401 once the token is gone, as the service would.
    if (c.profile && c.profile->status == 401) {
      a_->script(kStatusPath, {c.profile.value()});
      a_->script(kTicketsPath, {c.profile.value()});
    }
    if (c.profile) {
      // Comes after script_account(), whose normal profile reply it replaces.
      a_->script(kProfilePath, {*c.profile});
    }
    // Id 9 differs from the scripted id 5, so the Profile event tells whether it came from the
    // cache or the network. Written anew for each case because the 401 case expects the file to be
    // gone.
    cache_.write("profile.json", R"({"id":9})");
    BackendOptions opts = options;
    if (!c.reachable) {
      opts.base_urls = {test::unreachable_base_url(), test::unreachable_base_url()};
    }
    ContextRig rig(io, opts, "tok-1");
    mark();
    ASSERT_TRUE(run(refresh_account(rig.ctx)));
    EXPECT_TRUE(rig.tap.expect_events(c.want, 1s));
    // run() has already seen the task end, so no waiting time is needed to catch a surplus event.
    EXPECT_TRUE(rig.tap.expect_quiet(0ms));
    EXPECT_EQ(requests_seen(), c.want_requests);
    EXPECT_EQ(std::filesystem::exists(cache_path("profile.json")), c.cached_after);
  }
}

TEST_F(AccountRefresh, PeriodicRefreshWaitsFromThePreviousEnd) {
  // The profile answers slower than the period: on a fixed grid the next refresh
  // would ask for it again before this one has gone on to the status.
  options.timings.account_refresh = 50ms;
  script_account();
  // A reply of 300 ms against a period of 50 ms: several periods pass while the first profile
  // request is still open.
  a_->script(kProfilePath, {ScriptedReply::ok(R"({"id":5})").delay_head(300ms)});
  mark();
  start("tok-1");
  const auto tickets = [](const BackendEvent& e) {
    return std::holds_alternative<event::Tickets>(e);
  };
  // Tickets is the last step of a round, so two of these events mean two full rounds, or 2 x 3 = 6
  // requests.
  ASSERT_TRUE(tap.next(10s, tickets));
  ASSERT_TRUE(tap.next(10s, tickets));
  ASSERT_TRUE(stop());
  const auto seen = requests_seen();
  ASSERT_GE(seen.size(), 6u);
  // A third round may have begun before stop(), so the count has only a lower bound and the order
  // is checked with i % 3: request 4 must be the status again.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    const char* want[] = {"/api/v1/user/profile +token", "/api/v1/user/status +token",
                          "/api/v1/support/tickets +token"};
    EXPECT_EQ(seen[i], want[i % 3]);
  }
}

TEST_F(AccountRefresh, UpdateInfoOnlyWhenAnUpdateIsAvailable) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool update;
  };
  // The first two replies name the same version, so the update_available flag alone decides
  // whether an event is sent.
  const Case cases[] = {
      {"no update", ScriptedReply::ok(R"({"update_available":false,"version_name":"0.5.0"})"),
       false},
      {"an update", ScriptedReply::ok(R"({"update_available":true,"version_name":"0.5.0"})"), true},
      {"the check fails", ScriptedReply::text(500, R"({"ok":false,"error":"x"})"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a_->script("/v1/app/update", {c.reply});
    ContextRig rig(io, options);
    mark();
    ASSERT_TRUE(run(check_update_task(rig.ctx)));
    if (c.update) {
      api::AppUpdate want;
      want.update_available = true;
      want.version_name = "0.5.0";
      EXPECT_TRUE(rig.tap.expect_events({event::UpdateInfo{want}}, 1s));
    }
    EXPECT_TRUE(rig.tap.expect_quiet(0ms));
    // The request is the same in each case and has no " +token" mark, as the rig is built without
    // a token.
    EXPECT_EQ(requests_seen(),
              std::vector<std::string>{"/api/v1/app/update?platform=linux&version_code=409"});
  }
}

}  // namespace
}  // namespace qn::backend
