// The request tasks through the whole back end against the test API servers: each
// command's one event with the record or the error's own text, the tasks that stay
// silent after a failure, the device removal, the redeem and the checkout with its
// browser and payment wait.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "backend/checkout.hpp"
#include "support/account_script.hpp"
#include "support/backend_harness.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
using qn::test::RecordedRequest;
using qn::test::ScriptedReply;
using test::record;

constexpr std::string_view kRefusalBody = R"({"ok":false,"error":"Not allowed here"})";
// Must stay equal to the error field of the body above: tests send the body and expect exactly
// this text in the event.
constexpr std::string_view kRefusal = "Not allowed here";
// The raw string needs its own delimiter, because the device name ends in a bracket followed by a
// quote, which would close a plain one.
constexpr std::string_view kDevices =
    R"json({"limit":3,"enforced":true,"devices":[{"id":42,"name":"desk (Linux)"}]})json";

// Runs commands through the started back end and compares both ends of each task: the events it
// sends and the requests the primary server got. The server's record is never emptied, so tests
// remember a count before a step and look only at what came after it.
class RequestTasks : public test::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // Gives the account's own requests an answer by default; a test that scripts one of these
    // paths later replaces it.
    test::script_account(*a_);
    mark_ = a_->requests().size();
  }

  // What the primary got since the test began, on `path` ("" for every path).
  std::vector<RecordedRequest> requests(std::string_view path = "") const {
    // One copy of the record for the whole loop, since the server may take further requests
    // meanwhile.
    auto all = a_->requests();
    std::vector<RecordedRequest> out;
    for (std::size_t i = mark_; i < all.size(); ++i) {
      // Paths here begin at /v1 and leave out the query, although the recorded target has both the
      // /api in front and the query behind.
      if (path.empty() || test::path_of(all[i]) == path) {
        out.push_back(all[i]);
      }
    }
    return out;
  }

  // The request to `path` after the first `before`, awaited.
  std::optional<RecordedRequest> await_request(std::string_view path, std::size_t before) const {
    const auto deadline = std::chrono::steady_clock::now() + test::event_wait;
    while (std::chrono::steady_clock::now() < deadline) {
      // `before` must be a count of the same path. With two requests already there, before is 2,
      // and the third, at index 2, is the one returned.
      if (auto sent = requests(path); sent.size() > before) {
        return sent[before];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached at the deadline; callers assert on the value before they use it.
    return std::nullopt;
  }

  // The events of the tasks, not the back end's start events.
  const test::EventFilter own = test::ignoring<event::UsageTotals, event::ServiceStatus>();

 private:
  std::size_t mark_ = 0;
};

// One row covers two runs of the same command, first answered with the data and then with the
// refusal. Target and body are checked on the first of them.
struct TableRow {
  std::string name;
  BackendCommand command;
  std::string path;
  std::string data;  // the reply's data
  BackendEvent on_success;
  BackendEvent on_failure;
  std::string target;  // of the request, under the base URL
  std::string body;    // of the request; empty: not compared
};

TEST_F(RequestTasks, EachCommandAnswersWithTheRecordThenWithTheErrorText) {
  // The two files stand in for the machine's own, so that the new ticket's body does not depend on
  // where the test runs. They are set and written before the start.
  options.hostname_file = cache_.path() / "hostname";
  options.os_release_file = cache_.path() / "os-release";
  cache_.write("hostname", "box\n");
  cache_.write("os-release", "NAME=Test\nPRETTY_NAME=\"Test OS 12 (bench)\"\nID=test\n");
  start("tok-1");

  // Each of these texts is used twice: as the data the server sends and, through `record`, as the
  // source of the event expected for it.
  const std::string detail =
      R"({"ticket":{"slug":"t-1","subject":"Hi"},"messages":[{"text":"x"}]})";
  const std::string tickets = R"({"tickets":[{"slug":"t-1"},{"slug":"t-2"}]})";
  const std::string created = R"({"ticket":{"slug":"t-3","subject":"New"}})";
  const std::string pair = R"({"code":"123456","ttl_minutes":5,"expires_in":300})";
  const std::string plans = R"({"plans":[{"id":1,"slug":"month"}]})";
  // Converts to the error side of each event's result, whatever record that event carries on
  // success.
  const auto refused = std::unexpected(std::string(kRefusal));
  // Bodies are compared byte by byte, so the two-space indent and the order of the fields count
  // too. An empty country leaves the parameter out of the plans' query instead of sending it
  // empty. The new ticket takes "box" from the hostname file, without its newline and with the
  // system added, and its version from PRETTY_NAME without the quotes.
  const TableRow rows[] = {
      {"open ticket", command::OpenTicket{"t-1"}, "/v1/support/ticket", detail,
       event::TicketDetail{"t-1", record<api::TicketDetailResponse>(detail)},
       event::TicketDetail{"t-1", refused}, "/api/v1/support/ticket?slug=t-1", ""},
      {"reply", command::ReplyTicket{"t-1", "thanks"}, "/v1/support/ticket/reply", detail,
       event::TicketReplied{"t-1", record<api::TicketDetailResponse>(detail)},
       event::TicketReplied{"t-1", refused}, "/api/v1/support/ticket/reply",
       "{\n  \"message\": \"thanks\",\n  \"slug\": \"t-1\"\n}"},
      {"tickets", command::LoadTickets{}, "/v1/support/tickets", tickets,
       event::Tickets{record<api::SupportTicketsResponse>(tickets).tickets},
       event::Tickets{refused}, "/api/v1/support/tickets", ""},
      {"new ticket with this computer's names", command::CreateTicket{"Slow", "speed", "Help"},
       "/v1/support/tickets", created,
       event::TicketCreated{record<api::CreateTicketResponse>(created).ticket},
       event::TicketCreated{refused}, "/api/v1/support/tickets",
       "{\n  \"subject\": \"Slow\",\n  \"category\": \"speed\",\n  \"message\": \"Help\",\n"
       "  \"device_name\": \"box (Linux)\",\n  \"app_version\": \"0.4.9\",\n"
       "  \"os_name\": \"linux\",\n  \"os_version\": \"Test OS 12 (bench)\"\n}"},
      {"devices", command::LoadDevices{}, "/v1/user/devices", std::string(kDevices),
       event::Devices{record<api::DevicesResponse>(kDevices)}, event::Devices{refused},
       "/api/v1/user/devices", ""},
      {"pairing code", command::GetPairCode{}, "/v1/user/devices/pair-code", pair,
       event::PairCode{record<api::PairCode>(pair)}, event::PairCode{refused},
       "/api/v1/user/devices/pair-code", ""},
      {"Happ link", command::GetHappLink{}, "/v1/user/devices/happ-link",
       R"({"url":"happ://add/x"})", event::HappLink{std::string("happ://add/x")},
       event::HappLink{refused}, "/api/v1/user/devices/happ-link", ""},
      {"plans of a country", command::LoadPlans{"de"}, "/v1/billing/plans", plans,
       event::Plans{record<api::PlansResponse>(plans).plans}, event::Plans{refused},
       "/api/v1/billing/plans?platform=linux&multiplan=1&country=de", ""},
      {"plans without a country", command::LoadPlans{""}, "/v1/billing/plans", plans,
       event::Plans{record<api::PlansResponse>(plans).plans}, event::Plans{refused},
       "/api/v1/billing/plans?platform=linux&multiplan=1", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The first send gets the data, the second the refusal. A 422 leaves the session alone, so the
    // token still holds for the next row.
    a_->script(row.path,
               {ScriptedReply::ok(row.data), ScriptedReply::text(422, std::string(kRefusalBody))});
    // Some rows share a path, such as the two for plans, so the count does not start at zero for
    // each.
    const std::size_t before = requests(row.path).size();
    // One after the other: two tasks at once may end in either order.
    send(row.command);
    EXPECT_TRUE(tap.expect_events({row.on_success}, test::event_wait, own));
    send(row.command);
    EXPECT_TRUE(tap.expect_events({row.on_failure}, test::event_wait, own));

    const auto sent = requests(row.path);
    // Exactly one request for each send: the refusal is not tried again.
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent[before].target, row.target);
    EXPECT_EQ(sent[before].header("Authorization"), "Bearer tok-1");
    if (!row.body.empty()) {
      EXPECT_EQ(sent[before].body, row.body);
    }
  }
  // Looks for extra events of the whole table at once, as a row's own checks stop at the event
  // they expect.
  EXPECT_TRUE(tap.expect_quiet(0ms, own));
}

// An answer belongs to the session whose token it was sent with. One that comes back
// after a sign-out and the next sign-in shows nothing: no record, no error text,
// no sign-out; the new session's own request answers as ever.
TEST_F(RequestTasks, AnswersForAnEndedSessionAreDropped) {
  // The codes differ between the two sessions, so an answer that reached the wrong one could be
  // told apart.
  const std::string pair_a = R"({"code":"111111","ttl_minutes":5,"expires_in":300})";
  const std::string pair_b = R"({"code":"222222","ttl_minutes":5,"expires_in":300})";
  const std::string devices_b = R"json({"limit":3,"devices":[{"id":7,"name":"b"}]})json";
  struct Row {
    std::string name;
    BackendCommand command;
    std::string path;
    ScriptedReply late;  // for the first session
    std::string data_b;  // for the second
    BackendEvent answer_b;
  };
  const Row rows[] = {
      {"Happ link", command::GetHappLink{}, "/v1/user/devices/happ-link",
       ScriptedReply::ok(R"({"url":"happ://add/of-a"})"), R"({"url":"happ://add/of-b"})",
       event::HappLink{std::string("happ://add/of-b")}},
      {"pairing code", command::GetPairCode{}, "/v1/user/devices/pair-code",
       ScriptedReply::ok(pair_a), pair_b, event::PairCode{record<api::PairCode>(pair_b)}},
      {"device list", command::LoadDevices{}, "/v1/user/devices",
       ScriptedReply::ok(std::string(kDevices)), devices_b,
       event::Devices{record<api::DevicesResponse>(devices_b)}},
      {"an error", command::GetHappLink{}, "/v1/user/devices/happ-link",
       ScriptedReply::text(422, std::string(kRefusalBody)), R"({"url":"happ://add/of-b"})",
       event::HappLink{std::string("happ://add/of-b")}},
      {"a 401", command::LoadDevices{}, "/v1/user/devices",
       ScriptedReply::text(401, R"({"ok":false,"error":"expired"})"), devices_b,
       event::Devices{record<api::DevicesResponse>(devices_b)}},
  };
  start("tok-a");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The row before ended signed in with the second token, so each row goes back to the first.
    send(command::SetToken{"tok-a"});
    // The delay has to be longer than the two token changes below take, and the rows are const, so
    // it is set on a copy. The second reply is not delayed.
    a_->script(row.path,
               {ScriptedReply(row.late).delay_head(800ms), ScriptedReply::ok(row.data_b)});
    const std::size_t before = requests(row.path).size();
    send(row.command);
    // Waits until the server holds the request. Without this the token could change before the
    // request is sent, and the answer would then belong to the new session.
    const auto sent = await_request(row.path, before);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->header("Authorization"), "Bearer tok-a");
    // Signing out and in again while the reply is held back is what makes its session an ended
    // one.
    send(command::SetToken{});
    send(command::SetToken{"tok-b"});

    // 1500 ms is longer than the 800 ms delay, so the late answer arrives inside this window and
    // would be seen.
    EXPECT_TRUE(tap.expect_quiet(1500ms, own));
    send(row.command);
    EXPECT_TRUE(tap.expect_events({row.answer_b}, test::event_wait, own));
  }
  // The log is checked over all rows together: late answers were noticed and dropped, and the 401
  // among them did not count as a rejected session.
  EXPECT_TRUE(capture.contains("quorvanet::backend", "dropped an answer for an earlier session"));
  EXPECT_FALSE(capture.contains("quorvanet::backend", "session rejected"));
}

// A 401 to a call sent without a token (the first country list at start, the
// routing list) that comes back after a sign-in leaves the new session signed in.
TEST_F(RequestTasks, ALate401ToACallWithoutATokenSignsNoNewSessionOut) {
  struct Row {
    const char* name;
    BackendCommand command;
    std::string path;
  };
  const Row rows[] = {
      {"the country list", command::RefreshCountries{}, "/v1/countries"},
      {"the routing list", command::RefreshRoutingList{"de", true}, "/v1/routing/rules"},
  };
  // The device list is the probe for the session: it is asked for after the late 401 and shows by
  // its header which token is held.
  a_->script("/v1/user/devices", {ScriptedReply::ok(std::string(kDevices))});
  start(std::nullopt);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Signs out again for the second row, as the first one left a token behind.
    send(command::SetToken{});
    a_->script(
        row.path,
        {ScriptedReply::text(401, R"({"ok":false,"error":"no session"})").delay_head(800ms)});
    const std::size_t before = requests(row.path).size();
    send(row.command);
    const auto sent = await_request(row.path, before);
    ASSERT_TRUE(sent);
    // Confirms that the call really left without a token; otherwise the late 401 would be that of
    // an ended session, which is another case.
    EXPECT_FALSE(sent->header("Authorization"));
    // The sign-in falls into the 800 ms in which the answer is held back.
    send(command::SetToken{"tok-b"});

    EXPECT_TRUE(tap.expect_quiet(1500ms, own));
    // Counted before the command, so that the request awaited below is this one and not the
    // earlier row's.
    const std::size_t lists = requests("/v1/user/devices").size();
    send(command::LoadDevices{});
    EXPECT_TRUE(tap.expect_events({event::Devices{record<api::DevicesResponse>(kDevices)}},
                                  test::event_wait, own));
    const auto devices = await_request("/v1/user/devices", lists);
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->header("Authorization"), "Bearer tok-b");
  }
  EXPECT_FALSE(capture.contains("quorvanet::backend", "session rejected"));
}

// A sign-out, by the user or by a 401, takes the account's cache files along (its
// profile and the connect records with its node credentials) and leaves the
// machine's: the public lists and the usage totals.
TEST_F(RequestTasks, ASignOutRemovesOnlyTheAccountsCacheFiles) {
  struct Case {
    const char* name;
    // Only starts the sign-out. Both ways return before the files are gone, so the test waits for
    // that separately.
    std::function<void()> sign_out;
  };
  const Case cases[] = {
      {"by the user", [&] { send(command::SetToken{}); }},
      {"by a 401",
       [&] {
         // This reply stays scripted for the path, which does no harm as it belongs to the last
         // case.
         a_->script("/v1/user/devices",
                    {ScriptedReply::text(401, R"({"ok":false,"error":"revoked"})")});
         send(command::LoadDevices{});
       }},
  };
  // Two connect records with the country in upper and in lower case, so that removal by the name's
  // pattern is tested on both.
  const std::vector<std::string> account = {"profile.json", "connect-DE.json", "connect-nl.json"};
  const std::vector<std::string> machine = {"countries.json", "usage.json", "routing_list.json",
                                            "adblock.json", "adblock-domains.txt"};
  start("tok-a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before signed out, and without a token a 401 would not count as a sign-out.
    send(command::SetToken{"tok-a"});
    // Written after the sign-in and anew for each case, so that whatever is missing later was
    // removed by this sign-out.
    for (const auto& name : account) {
      cache_.write(name, R"({"id":1})");
    }
    for (const auto& name : machine) {
      cache_.write(name, "{}");
    }
    c.sign_out();
    // The removal runs in the back end on its own time. The loop ends as soon as the last account
    // file is gone, or after five seconds, and the checks below then name each file that is left.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    auto any_left = [&] {
      return std::ranges::any_of(
          account, [&](const auto& n) { return std::filesystem::exists(cache_path(n)); });
    };
    while (any_left() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    for (const auto& name : account) {
      EXPECT_FALSE(std::filesystem::exists(cache_path(name))) << name;
    }
    // Checked after the account's files have gone, so that the removal has had its chance to take
    // these as well.
    for (const auto& name : machine) {
      EXPECT_TRUE(std::filesystem::exists(cache_path(name))) << name;
    }
  }
}

// A failure of these two tasks sends no event of their own. The screen simply keeps what it had,
// and only a rejected session is told, by the sign-out.
TEST_F(RequestTasks, ReferralsAndCountriesSpeakOnlyOfSuccess) {
  const std::string referrals = R"({"code":"R1","invited":2})";
  const std::string countries = R"({"countries":[{"country":"de"}],"default_country":"de"})";
  struct Row {
    std::string name;
    BackendCommand command;
    std::string path;
    std::string data;
    BackendEvent on_success;
  };
  const Row rows[] = {
      {"referrals", command::LoadReferrals{}, "/v1/referrals", referrals,
       event::Referrals{record<api::ReferralInfo>(referrals)}},
      {"countries", command::RefreshCountries{}, "/v1/countries", countries,
       event::Countries{record<api::CountryListResponse>(countries)}},
  };
  start("tok-1");
  // Each failure is followed by a device list: had the failure spoken, its event
  // would come before the list's.
  a_->script("/v1/user/devices", {ScriptedReply::ok(std::string(kDevices))});
  const BackendEvent devices = event::Devices{record<api::DevicesResponse>(kDevices)};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // One reply for each of the three sends below, in this order.
    a_->script(row.path, {ScriptedReply::ok(row.data),
                          ScriptedReply::text(500, R"({"ok":false,"error":"down"})"),
                          ScriptedReply::text(401, R"({"ok":false,"error":"expired"})")});
    send(row.command);
    EXPECT_TRUE(tap.expect_events({row.on_success}, test::event_wait, own));

    // A 500: nothing at all.
    send(row.command);
    send(command::LoadDevices{});
    EXPECT_TRUE(tap.expect_events({devices}, test::event_wait, own));

    // A 401 with the token held: the sign-out and nothing of the task's own.
    send(row.command);
    // The task's silence covers its own event only; the rejected token still ends the session.
    EXPECT_TRUE(tap.expect_events({event::SignedOut{}}, test::event_wait, own));
    // Needed for the device list that follows and for the next row, since the 401 took the token
    // away.
    send(command::SetToken{"tok-1"});
    send(command::LoadDevices{});
    EXPECT_TRUE(tap.expect_events({devices}, test::event_wait, own));
  }
}

// With both hosts out of reach the cached list gives the same event as a fresh one, so a receiver
// cannot tell them apart by its kind.
TEST_F(RequestTasks, CountriesComeFromTheCacheWhenNoHostAnswers) {
  const std::string cached = R"({"countries":[{"country":"nl"}],"default_country":"nl"})";
  // Another country than in the test above, written before the start so that it is there when the
  // request fails.
  cache_.write("countries.json", cached);
  options.base_urls = {test::unreachable_base_url(), test::unreachable_base_url()};
  start("tok-1");
  send(command::RefreshCountries{});
  EXPECT_TRUE(tap.expect_events({event::Countries{record<api::CountryListResponse>(cached)}},
                                test::event_wait, own));
}

TEST_F(RequestTasks, TwoDeviceListsAnswerTwice) {
  a_->script("/v1/user/devices", {ScriptedReply::ok(std::string(kDevices))});
  start("tok-1");
  send(command::LoadDevices{});
  // The second command neither replaces the first nor is merged with it. Both expect the same
  // event, so it does not matter which task ends first.
  send(command::LoadDevices{});
  const BackendEvent devices = event::Devices{record<api::DevicesResponse>(kDevices)};
  EXPECT_TRUE(tap.expect_events({devices, devices}, test::event_wait, own));
}

TEST_F(RequestTasks, RemovalTellsHowItWentThenAlwaysReloadsTheList) {
  struct Case {
    std::string name;
    ScriptedReply removal;
    ToastKind notice;
  };
  // Success has a toast of its own, while a refusal shows the service's text unchanged.
  const Case cases[] = {
      {"removed", ScriptedReply::ok("true"), toast::DeviceRemoved{}},
      {"refused", ScriptedReply::text(409, std::string(kRefusalBody)),
       toast::Text{std::string(kRefusal)}},
  };
  a_->script("/v1/user/devices", {ScriptedReply::ok(std::string(kDevices))});
  start("tok-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a_->script("/v1/user/devices/remove", {c.removal});
    // Counts all paths this time, because the order of the removal and the reload is checked as
    // well.
    const std::size_t before = requests().size();
    send(command::RemoveDevice{42});
    // The notice comes first and the list second, after a refusal too, so the GUI ends up with
    // what the service really holds.
    EXPECT_TRUE(tap.expect_events(
        {event::Notice{c.notice}, event::Devices{record<api::DevicesResponse>(kDevices)}},
        test::event_wait, own));
    const auto sent = requests();
    // Two requests and no more: the removal is not repeated after the 409, and the list is loaded
    // once.
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(test::path_of(sent[before]), "/v1/user/devices/remove");
    EXPECT_EQ(sent[before].body, "{\n  \"id\": 42\n}");
    EXPECT_EQ(test::path_of(sent[before + 1]), "/v1/user/devices");
  }
}

TEST_F(RequestTasks, RedeemSendsTheCodeTrimmedAndReloadsTheAccountOnlyOnSuccess) {
  start("tok-1");
  // Puts the redeem's own event in front of those an account refresh sends, since the refresh
  // begins only after the result is told.
  auto after_redeem = [](std::vector<BackendEvent> first) {
    auto events = test::account_events();
    events.insert(events.begin(), first.begin(), first.end());
    return events;
  };

  a_->script("/v1/billing/redeem", {ScriptedReply::ok(R"({"plan_slug":"month"})")});
  // The code is wrapped in a no-break space, plain blanks and a newline. All of them must go, so
  // trimming ASCII blanks alone would not be enough.
  send(command::RedeemCode{"\u00A0 GIFT-1 \n"});
  EXPECT_TRUE(
      tap.expect_events(after_redeem({event::RedeemResult{std::nullopt}}), test::event_wait, own));
  const auto redeemed = requests("/v1/billing/redeem");
  ASSERT_EQ(redeemed.size(), 1u);
  EXPECT_EQ(redeemed[0].body, "{\n  \"code\": \"GIFT-1\"\n}");

  a_->script("/v1/billing/redeem", {ScriptedReply::text(400, std::string(kRefusalBody))});
  // The successful redeem has already loaded the profile, so the check at the end compares with
  // this count and not with zero.
  const std::size_t profiles = requests("/v1/user/profile").size();
  send(command::RedeemCode{"GIFT-2"});
  EXPECT_TRUE(
      tap.expect_events({event::RedeemResult{std::string(kRefusal)}}, test::event_wait, own));
  // A later device list shows that no refresh ran in between.
  a_->script("/v1/user/devices", {ScriptedReply::ok(std::string(kDevices))});
  send(command::LoadDevices{});
  EXPECT_TRUE(tap.expect_events({event::Devices{record<api::DevicesResponse>(kDevices)}},
                                test::event_wait, own));
  // The device list has been answered by now and the profile was not asked for again.
  EXPECT_EQ(requests("/v1/user/profile").size(), profiles);
}

// Only a 403 sets `forbidden`; another refusal or a lost connection does not. In each case the
// busy state is cleared before the failure is told.
TEST_F(RequestTasks, CheckoutFailuresSayWhetherTheServiceForbadeIt) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    event::CheckoutFailed want;
  };
  // An empty message in the last row means that the text is not fixed, only that there must be
  // one: the connection closes before any reply, and the wording comes from the transport.
  const Case cases[] = {
      {"forbidden",
       ScriptedReply::text(403, std::string(kRefusalBody)),
       {std::string(kRefusal), true}},
      {"refused otherwise",
       ScriptedReply::text(409, std::string(kRefusalBody)),
       {std::string(kRefusal), false}},
      {"no reply", ScriptedReply::ok("{}").close_before_head(), {"", false}},
  };
  start("tok-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a_->script("/v1/billing/checkout", {c.reply});
    send(command::Checkout{"month", "card", "de"});
    EXPECT_TRUE(tap.expect_events({event::CheckoutBusy{"card"}, event::CheckoutBusy{std::nullopt}},
                                  test::event_wait, own));
    // Taken by hand instead of through expect_events, which would need the exact message.
    auto failed = tap.next(test::event_wait, own);
    ASSERT_TRUE(failed);
    const auto* got = std::get_if<event::CheckoutFailed>(&*failed);
    // A null pointer means that another kind of event came; its text is then printed.
    ASSERT_NE(got, nullptr) << test::event_text(*failed);
    EXPECT_EQ(got->forbidden, c.want.forbidden);
    if (!c.want.message.empty()) {
      EXPECT_EQ(got->message, c.want.message);
    } else {
      EXPECT_FALSE(got->message.empty());  // the transport's own text
    }
  }
  const auto sent = requests("/v1/billing/checkout");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].body,
            "{\n  \"plan_slug\": \"month\",\n  \"payment_method\": \"card\",\n"
            "  \"country_code\": \"de\"\n}");
  // No checkout here got an address, so there was nothing to open.
  EXPECT_TRUE(browser->urls().empty());
}

TEST_F(RequestTasks, CheckoutAlreadyPaidNeedsNoBrowser) {
  struct Case {
    std::string method;
    ToastKind notice;
  };
  // The method is compared with case: "trial" gets the trial's toast, "Trial" is an ordinary
  // payment.
  const Case cases[] = {
      {"trial", toast::TrialStarted{}},
      {"Trial", toast::PaymentSuccess{}},
      {"card", toast::PaymentSuccess{}},
  };
  // An address that leads to the success page means that nothing is left to pay. The same reply
  // serves all the cases.
  a_->script("/v1/billing/checkout",
             {ScriptedReply::ok(R"({"redirect_url":"https://pay.example/payment/success?x=1"})")});
  start("tok-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    send(command::Checkout{"month", c.method, "de"});
    // No PaymentWait appears: the completion follows at once, and the account refresh comes after
    // it.
    std::vector<BackendEvent> want = {event::CheckoutBusy{c.method},
                                      event::CheckoutBusy{std::nullopt}, event::Notice{c.notice},
                                      event::PaymentCompleted{}};
    for (auto& e : test::account_events()) {
      want.push_back(std::move(e));
    }
    EXPECT_TRUE(tap.expect_events(want, test::event_wait, own));
  }
  EXPECT_TRUE(browser->urls().empty());
  // One status request for each case, three in all. A wait would have added at least its baseline.
  EXPECT_TRUE(requests("/v1/user/status").size() == std::size(cases));  // the refreshes only
}

TEST_F(RequestTasks, CheckoutOpensThePaymentPageAndWaitsForThePayment) {
  // Has a query, so the test also shows that the address reaches the event and the browser
  // unchanged.
  const std::string page = "https://pay.example/checkout/abc?session=1";
  const std::string premium = R"({"is_active":true,"is_premium":true})";
  a_->script("/v1/billing/checkout",
             {ScriptedReply::ok(json::to_text(api::CheckoutResponse{page}))});
  // The wait's baseline, then the poll that sees the purchase.
  a_->script("/v1/user/status",
             {ScriptedReply::ok(std::string(test::account_status)), ScriptedReply::ok(premium)});
  start("tok-1");
  send(command::Checkout{"month", "card", "de"});
  const BackendEvent status = event::UserStatus{record<api::UserStatus>(premium)};
  // The list ends at the toast; what the account refresh sends after it is not looked at here.
  EXPECT_TRUE(tap.expect_events({event::CheckoutBusy{"card"}, event::CheckoutBusy{std::nullopt},
                                 event::PaymentWait{page}, status, event::PaymentWait{std::nullopt},
                                 event::PaymentCompleted{}, event::Notice{toast::PaymentSuccess{}}},
                                test::event_wait, own));
  EXPECT_EQ(browser->urls(), std::vector<std::string>{page});
  // At least the baseline and one poll. The refresh may already have asked for the status too, so
  // the exact number is open.
  EXPECT_GE(requests("/v1/user/status").size(), 2u);
}

TEST_F(RequestTasks, CheckoutRefusesAPaymentAddressTheBrowserWouldNotTake) {
  // Two addresses with another scheme, and two whose scheme would do but which hold a blank, in
  // front or in the middle.
  const std::string addresses[] = {"file:///etc/passwd", "javascript:alert(1)",
                                   " https://pay.example/x", "https://pay.example/a b"};
  start("tok-1");
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    a_->script("/v1/billing/checkout",
               {ScriptedReply::ok(json::to_text(api::CheckoutResponse{address}))});
    send(command::Checkout{"month", "card", "de"});
    // The failure carries a fixed text and is not marked as forbidden, since the service itself
    // allowed the checkout.
    EXPECT_TRUE(
        tap.expect_events({event::CheckoutBusy{"card"}, event::CheckoutBusy{std::nullopt},
                           event::CheckoutFailed{std::string(kRefusedPaymentAddress), false}},
                          test::event_wait, own));
  }
  // Nothing opened and no wait: a later device list comes next, and no status poll.
  a_->script("/v1/user/devices", {ScriptedReply::ok(std::string(kDevices))});
  send(command::LoadDevices{});
  EXPECT_TRUE(tap.expect_events({event::Devices{record<api::DevicesResponse>(kDevices)}},
                                test::event_wait, own));
  EXPECT_TRUE(browser->urls().empty());
  // Not even a baseline was read, so the refusal comes before the wait begins.
  EXPECT_TRUE(requests("/v1/user/status").empty());
  const auto lines = capture.lines();
  const auto warnings = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("checkout: refusing a payment address that is not http or https") !=
           std::string::npos;
  });
  // One warning for each address, four in all; the two with a blank get the same wording as those
  // with another scheme.
  EXPECT_EQ(warnings, static_cast<std::ptrdiff_t>(std::size(addresses)));
  // The warning must not quote what it refused: no captured line may hold these parts of the
  // addresses.
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("pay.example"), std::string::npos) << line;
    EXPECT_EQ(line.find("passwd"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace qn::backend
