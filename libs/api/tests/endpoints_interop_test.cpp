// The endpoint operations against the test API server, read back from its request
// log: each call's exact target, token and body, the replies without data, failover
// by method, and the ad-block list's headers, tags and statuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "api/client.hpp"
#include "base/log_capture.hpp"
#include "base/text.hpp"
#include "tests/fixtures/api_server.hpp"
#include "tests/fixtures/log_lines.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::api {

// GoogleTest finds this by argument-dependent lookup, so it has to stay outside the unnamed
// namespace below. It gives the size of the text instead of the text, which keeps a failed
// comparison readable when the list is long or binary.
void PrintTo(const AdblockList& list, std::ostream* out) {
  *out << fmt::format("{{text: {} bytes, etag: {}}}", list.text.size(), debug_option(list.etag));
}

namespace {

using namespace std::chrono_literals;
using test::ApiServer;
using test::count_lines;
using test::RecordedRequest;
using test::ScriptedReply;

// Stored in a client by the tests that look at `Authorization`; a call that sends it must carry
// `Bearer tok-1`.
constexpr std::string_view kToken = "tok-1";

// Hands out clients for the two servers of the base fixture. The order of the URLs decides the
// roles: the first is the primary host, the next is the backup.
class EndpointsInterop : public test::TwoApiServers {
 protected:
  // The one-second limits keep the timeout case short, and a scripted delay must be well above
  // them to count as a timeout. The client is given the fixture's CA file because the servers use
  // its certificates.
  static std::unique_ptr<ApiClient> client(std::vector<std::string> urls,
                                           AgentTimeouts timeouts = {1000ms, 1000ms, 1000ms,
                                                                     1000ms}) {
    return std::make_unique<ApiClient>(
        urls, "0.4.9", ApiClientOptions{.ca_file = certs_->ca_file(), .timeouts = timeouts});
  }
  // Relies on nothing listening on a port that was just found free, so that connecting is refused
  // at once instead of running into a time limit.
  static std::string refused_url() {
    return fmt::format("https://127.0.0.1:{}/api", test::free_tcp_port());
  }
  // The requests a server got while `call` ran.
  static std::vector<RecordedRequest> during(ApiServer& server, const std::function<void()>& call) {
    // The server's log keeps growing through a test, so the count taken before the call marks
    // where the new entries start. With 3 entries before and 4 after, the result is the fourth
    // alone. Calls may be nested to watch both servers over the same span.
    const std::size_t before = server.requests().size();
    call();
    auto all = server.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
};

TEST_F(EndpointsInterop, JsonGetsGoToTheirTargetsWithTheTokenWhereWanted) {
  struct Case {
    // Several cases share a path and differ in the query alone; the server picks its reply by
    // path.
    std::string path;  // scripted, without the query
    std::string data;
    std::function<bool(ApiClient&)> call;  // true when the record read as expected
    // Written without the `/api` prefix, which comes from the base URL and is put back in the
    // comparison.
    std::string target;
    // False for the update check and the routing rules: these must go out without `Authorization`
    // even when the client holds a token.
    bool sends_token;
  };
  // Query values are percent-encoded byte by byte: `a/b&c` becomes `a%2Fb%26c`, a blank becomes
  // `%20` rather than a plus sign, and `é` becomes its two UTF-8 bytes `%C3%A9`. An empty slug or
  // connect country still sends its key with nothing after the equals sign, while an empty plans
  // country drops the key.
  const std::vector<Case> cases = {
      {"/v1/user/profile", R"({"id":7,"email":"u@example.com"})",
       [](ApiClient& c) {
         auto r = c.profile();
         return r && r->id == 7 && r->email == "u@example.com";
       },
       "/v1/user/profile", true},
      {"/v1/user/status", R"({"is_active":true})",
       [](ApiClient& c) {
         auto r = c.user_status();
         return r && r->is_active;
       },
       "/v1/user/status", true},
      {"/v1/user/devices", R"({"limit":3,"devices":[{"id":5}]})",
       [](ApiClient& c) {
         auto r = c.devices();
         return r && r->limit == 3 && r->devices.size() == 1 && r->devices[0].id == 5;
       },
       "/v1/user/devices", true},
      {"/v1/referrals", R"({"code":"R1"})",
       [](ApiClient& c) {
         auto r = c.referrals();
         return r && r->code == "R1";
       },
       "/v1/referrals", true},
      {"/v1/support/tickets", R"({"tickets":[{"slug":"t-1"}]})",
       [](ApiClient& c) {
         auto r = c.tickets();
         return r && r->tickets.size() == 1 && r->tickets[0].slug == "t-1";
       },
       "/v1/support/tickets", true},
      {"/v1/support/ticket", R"({"ticket":{"slug":"a/b&c"}})",
       [](ApiClient& c) {
         auto r = c.ticket("a/b&c");
         return r && r->ticket.slug == "a/b&c";
       },
       "/v1/support/ticket?slug=a%2Fb%26c", true},
      {"/v1/support/ticket", R"({"ticket":{"slug":"x"}})",
       [](ApiClient& c) { return !!c.ticket(""); }, "/v1/support/ticket?slug=", true},
      {"/v1/billing/plans", R"({"plans":[{"id":1,"slug":"m1"}]})",
       [](ApiClient& c) {
         auto r = c.plans("DE");
         return r && r->plans.size() == 1 && r->plans[0].slug == "m1";
       },
       "/v1/billing/plans?platform=linux&multiplan=1&country=DE", true},
      {"/v1/billing/plans", R"({"plans":[]})", [](ApiClient& c) { return !!c.plans(""); },
       "/v1/billing/plans?platform=linux&multiplan=1", true},
      {"/v1/billing/plans", R"({"plans":[]})",
       [](ApiClient& c) { return !!c.plans("New Zealand"); },
       "/v1/billing/plans?platform=linux&multiplan=1&country=New%20Zealand", true},
      {"/v1/billing/plans", R"({"plans":[]})", [](ApiClient& c) { return !!c.plans("é"); },
       "/v1/billing/plans?platform=linux&multiplan=1&country=%C3%A9", true},
      {"/v1/servers", R"({"servers":[{"id":1,"hostname":"h1","country":"DE"}],"vless_uuid":"u"})",
       [](ApiClient& c) {
         auto r = c.servers();
         return r && r->servers.size() == 1 && r->servers[0].hostname == "h1" &&
                r->vless_uuid == "u";
       },
       "/v1/servers", true},
      {"/v1/countries", R"({"countries":[{"country":"DE"}]})",
       [](ApiClient& c) {
         auto r = c.countries();
         return r && r->countries.size() == 1 && r->countries[0].country == "DE";
       },
       "/v1/countries", true},
      {"/v1/connect", R"({"servers":[],"vless_uuid":"u","country":"DE"})",
       [](ApiClient& c) {
         auto r = c.connect("DE");
         return r && r->country == "DE" && r->vless_uuid == "u";
       },
       "/v1/connect?country=DE", true},
      {"/v1/connect", R"({"servers":[],"vless_uuid":"u"})",
       [](ApiClient& c) { return !!c.connect(""); }, "/v1/connect?country=", true},
      {"/v1/app/update", R"({"update_available":true,"version_code":41000})",
       [](ApiClient& c) {
         // The largest 32-bit unsigned value; handled as a signed number anywhere on the way it
         // would reach the target as -1.
         auto r = c.app_update(4'294'967'295u);
         return r && r->update_available && r->version_code == 41000;
       },
       "/v1/app/update?platform=linux&version_code=4294967295", false},
      {"/v1/routing/rules", R"({"lists":[{"slug":"ru blocked/x"}]})",
       [](ApiClient& c) {
         // The characters `-`, `.`, `_` and `~` are unreserved in URLs and must stay as they are,
         // while the blank and the slash are encoded.
         auto r = c.routing_rules("ru blocked/x-1._~");
         return r && r->lists.size() == 1 && r->lists[0].slug == "ru blocked/x";
       },
       "/v1/routing/rules?list=ru%20blocked%2Fx-1._~", false},
  };
  // Each case runs with and without a stored token. The second round shows that a missing token
  // leaves the header out and does not stop the call.
  for (const bool token_stored : {true, false}) {
    auto c = client({a_->base_url()});
    if (token_stored) {
      c->set_token(std::string(kToken));
    }
    for (const auto& k : cases) {
      SCOPED_TRACE(fmt::format("{} with{} a token", k.target, token_stored ? "" : "out"));
      // Scripting a path again replaces its earlier reply, which is why this is done right before
      // each call and not once for the whole table.
      a_->script(k.path, {ScriptedReply::ok(k.data)});
      bool read = false;
      const auto sent = during(*a_, [&] { read = k.call(*c); });
      EXPECT_TRUE(read);
      // Exactly one request also rules out a silent retry. It must be an ASSERT, since the lines
      // below index the first entry.
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].method, "GET");
      EXPECT_EQ(sent[0].target, "/api" + k.target);
      // An empty optional stands for a header that is absent, which differs from one sent with an
      // empty value.
      const auto authorization = k.sends_token && token_stored
                                     ? std::optional(fmt::format("Bearer {}", kToken))
                                     : std::nullopt;
      EXPECT_EQ(sent[0].header("Authorization"), authorization);
    }
  }
}

// Compares each body as text, not as parsed JSON, so key order, the two-space indent and the
// escapes are all fixed by these cases. A change to how a request record is written shows up here.
TEST_F(EndpointsInterop, PostsCarryTheirBodiesAsGoldenText) {
  struct Case {
    std::string name;
    std::string path;
    std::string data;
    // When empty, the `device_id` key must be missing from the login and pairing bodies, not
    // written as null.
    std::optional<std::string> device_id;
    bool token_stored;
    std::function<bool(ApiClient&)> call;
    // Whether the operation uses a token at all, apart from whether one is stored. The header is
    // expected when both are true: login has a stored token but leaves it out, while redeem wants
    // one that its case does not store.
    bool sends_token;
    std::string body;
  };
  // The reply's token differs from the stored one so that the log check at the end can search for
  // it by itself.
  const std::string auth = R"({"token":"reply-token-9","user":{"id":1}})";
  const std::string ticket = R"({"ticket":{"slug":"t-1"}})";
  const std::vector<Case> cases = {
      {"login without a device id", "/v1/auth/login", auth, std::nullopt, true,
       [](ApiClient& c) {
         auto r = c.login("a@example.com", "s3cret-pw", "desk");
         return r && r->token == "reply-token-9";
       },
       false,
       "{\n  \"email\": \"a@example.com\",\n  \"password\": \"s3cret-pw\",\n"
       "  \"device_name\": \"desk\",\n  \"platform\": \"linux\"\n}"},
      {"login with a device id", "/v1/auth/login", auth, "dev-1", true,
       [](ApiClient& c) { return !!c.login("a@example.com", "s3cret-pw", "desk"); }, false,
       "{\n  \"email\": \"a@example.com\",\n  \"password\": \"s3cret-pw\",\n"
       "  \"device_id\": \"dev-1\",\n  \"device_name\": \"desk\",\n  \"platform\": \"linux\"\n}"},
      {"register", "/v1/auth/register", auth, "dev-1", false,
       [](ApiClient& c) { return !!c.register_account("b@example.com", "s3cret-pw", "desk"); },
       false,
       "{\n  \"email\": \"b@example.com\",\n  \"password\": \"s3cret-pw\",\n"
       "  \"device_id\": \"dev-1\",\n  \"device_name\": \"desk\",\n  \"platform\": \"linux\"\n}"},
      {"pair", "/v1/auth/pair", auth, "dev-1", true,
       [](ApiClient& c) { return !!c.auth_pair("123456", "desk"); }, false,
       "{\n  \"code\": \"123456\",\n  \"device_id\": \"dev-1\",\n  \"device_name\": \"desk\",\n"
       "  \"platform\": \"linux\"\n}"},
      {"pair without a device id", "/v1/auth/pair", auth, std::nullopt, true,
       [](ApiClient& c) { return !!c.auth_pair("123456", "desk"); }, false,
       "{\n  \"code\": \"123456\",\n  \"device_name\": \"desk\",\n  \"platform\": \"linux\"\n}"},
      {"desktop", "/v1/auth/desktop", auth, std::nullopt, true,
       [](ApiClient& c) { return !!c.auth_desktop("g-1", "v-1", "desk"); }, false,
       "{\n  \"grant\": \"g-1\",\n  \"verifier\": \"v-1\",\n  \"device_name\": \"desk\",\n"
       "  \"platform\": \"linux\"\n}"},
      {"new ticket", "/v1/support/tickets", ticket, "dev-1", true,
       [](ApiClient& c) {
         auto r = c.create_ticket({.subject = "Слабый сигнал",
                                   .category = "tech",
                                   .message = "one\ntwo\tq\"b\\s/\x01\x7f end",
                                   .device_name = "desk",
                                   .app_version = "0.4.9",
                                   .os_name = "linux",
                                   .os_version = "Debian GNU/Linux 12"});
         return r && r->ticket.slug == "t-1";
       },
       true,
       "{\n  \"subject\": \"Слабый сигнал\",\n  \"category\": \"tech\",\n"
       "  \"message\": \"one\\ntwo\\tq\\\"b\\\\s/\\u0001\x7f end\",\n  \"device_name\": \"desk\",\n"
       "  \"app_version\": \"0.4.9\",\n  \"os_name\": \"linux\",\n"
       "  \"os_version\": \"Debian GNU/Linux 12\"\n}"},
      {"reply", "/v1/support/ticket/reply", ticket, std::nullopt, true,
       [](ApiClient& c) { return !!c.reply_ticket("t-1", "thanks\r\n\b\f"); }, true,
       "{\n  \"message\": \"thanks\\r\\n\\b\\f\",\n  \"slug\": \"t-1\"\n}"},
      {"remove device", "/v1/user/devices/remove", "true", std::nullopt, true,
       [](ApiClient& c) { return !!c.remove_device(-42); }, true, "{\n  \"id\": -42\n}"},
      {"pair code", "/v1/user/devices/pair-code", R"({"code":"777"})", std::nullopt, true,
       [](ApiClient& c) {
         // A POST without arguments still has a body, the two characters `{}`, so it passes the
         // same content type and length checks as the others.
         auto r = c.pair_code();
         return r && r->code == "777";
       },
       true, "{}"},
      {"happ link", "/v1/user/devices/happ-link", R"({"url":"happ://x"})", std::nullopt, true,
       [](ApiClient& c) {
         auto r = c.happ_link();
         return r && r->url == "happ://x";
       },
       true, "{}"},
      {"redeem without a token", "/v1/billing/redeem", R"({"plan_slug":"m1"})", std::nullopt, false,
       [](ApiClient& c) {
         auto r = c.redeem("CODE-1");
         return r && r->plan_slug == "m1";
       },
       true, "{\n  \"code\": \"CODE-1\"\n}"},
      {"checkout", "/v1/billing/checkout", R"({"redirect_url":"https://pay.invalid/1"})",
       std::nullopt, true,
       [](ApiClient& c) {
         auto r = c.checkout("m1", "card", "DE");
         return r && r->redirect_url == "https://pay.invalid/1";
       },
       true,
       "{\n  \"plan_slug\": \"m1\",\n  \"payment_method\": \"card\",\n"
       "  \"country_code\": \"DE\"\n}"},
  };
  // Set up before the loop and kept past it, because the search for secrets below needs the log
  // lines of every case.
  log::Capture capture;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A new client for each case, so that no token or device id carries over from the one before.
    auto c = client({a_->base_url()});
    c->set_device_id(k.device_id);
    if (k.token_stored) {
      c->set_token(std::string(kToken));
    }
    a_->script(k.path, {ScriptedReply::ok(k.data)});
    bool read = false;
    const auto sent = during(*a_, [&] { read = k.call(*c); });
    EXPECT_TRUE(read);
    ASSERT_EQ(sent.size(), 1u);
    const RecordedRequest& r = sent[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api" + k.path);
    EXPECT_EQ(r.body, k.body);
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    // The length is in bytes, not characters: each Cyrillic letter of the ticket's subject counts
    // as two.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(k.body.size()));
    // The length is known in advance, so the body must not be sent in chunks, and the client must
    // not ask for an interim reply before sending it.
    EXPECT_EQ(r.header("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(r.header("Expect"), std::nullopt);
    const auto authorization = k.sends_token && k.token_stored
                                   ? std::optional(fmt::format("Bearer {}", kToken))
                                   : std::nullopt;
    EXPECT_EQ(r.header("Authorization"), authorization);
    EXPECT_TRUE(capture.contains("qn_api::client", "POST " + k.path + " ok"));
  }
  // Bodies and reply records hold passwords and tokens.
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.find("s3cret-pw"), std::string::npos) << line;
    EXPECT_EQ(line.find("reply-token-9"), std::string::npos) << line;
    EXPECT_EQ(line.find("CODE-1"), std::string::npos) << line;
  }
}

// A reply with `ok` true but with `data` null or absent is still an error. It carries the HTTP
// status and the server's `error` text, or `Request failed` when there is none. For removing a
// device the shape of the data does not matter, so true, an object and a mixed array all pass.
TEST_F(EndpointsInterop, RepliesWithoutDataFail) {
  auto c = client({a_->base_url()});
  const std::string remove = "/v1/user/devices/remove";
  struct Case {
    std::string reply;
    // Empty when the call is expected to succeed.
    std::optional<ApiError> error;
  };
  const Case cases[] = {
      {R"({"ok":true,"data":null})", ApiError::Http{200, "Request failed"}},
      {R"({"ok":true})", ApiError::Http{200, "Request failed"}},
      {R"({"ok":true,"data":null,"error":"Device not found"})",
       ApiError::Http{200, "Device not found"}},
      {R"({"ok":true,"data":true})", std::nullopt},
      {R"({"ok":true,"data":{}})", std::nullopt},
      {R"({"ok":true,"data":[1,"x"]})", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.reply);
    a_->script(remove, {ScriptedReply::text(200, k.reply)});
    const auto removed = c->remove_device(1);
    // Folds the result into an optional error, so that success and failure are checked by one
    // comparison.
    EXPECT_EQ(removed ? std::nullopt : std::optional(removed.error()), k.error);
  }

  // Two replies for one path are handed out in order: the first call gets the null data, the
  // second the 401. The second also shows that the status in the error is the reply's own and not
  // a fixed 200.
  a_->script("/v1/servers",
             {ScriptedReply::text(200, R"({"ok":true,"data":null})"),
              ScriptedReply::text(401, R"({"ok":false,"error":"Session expired"})")});
  const auto empty = c->servers();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), ApiError(ApiError::Http{200, "Request failed"}));
  const auto rejected = c->servers();
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), ApiError(ApiError::Http{401, "Session expired"}));
}

// A POST may go to the next host only while the first cannot have acted on it. A refused
// connection qualifies, because nothing was sent. Once the request has been delivered, a missing
// reply does not tell whether the code was redeemed, so repeating it could redeem twice.
TEST_F(EndpointsInterop, FailoverByMethod) {
  const std::string auth = R"({"token":"t","user":{"id":1}})";
  {
    SCOPED_TRACE("a refused POST goes to the backup once");
    auto c = client({refused_url(), b_->base_url()});
    b_->script("/v1/auth/login", {ScriptedReply::ok(auth)});
    const auto sent = during(*b_, [&] { EXPECT_TRUE(c->login("a@example.com", "pw", "desk")); });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/v1/auth/login");
  }
  {
    SCOPED_TRACE("a POST whose head times out is not sent again");
    auto c = client({a_->base_url(), b_->base_url()});
    // The four-second delay is well past the client's one-second limits, so the wait for the head
    // ends first.
    a_->script("/v1/billing/redeem",
               {ScriptedReply::ok(R"({"plan_slug":"m1"})").delay_head(4000ms)});
    // The backup is ready to answer with success, so a wrongly repeated POST would turn the call
    // into a success as well as show up in the count.
    b_->script("/v1/billing/redeem", {ScriptedReply::ok(R"({"plan_slug":"m1"})")});
    // Declared outside the lambda so that the inner result is still there once the outer recording
    // ends.
    std::vector<RecordedRequest> on_backup;
    const auto on_primary = during(*a_, [&] {
      on_backup = during(*b_, [&] {
        const auto r = c->redeem("CODE");
        // A failed ASSERT leaves just the innermost lambda; the counts after both recordings are
        // still checked.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ApiError(ApiError::Network{"timeout: receiving reply head"}));
      });
    });
    EXPECT_EQ(on_primary.size(), 1u);
    EXPECT_EQ(on_backup.size(), 0u);
  }
  {
    SCOPED_TRACE("a POST read and left without a reply is not sent again");
    auto c = client({a_->base_url(), b_->base_url()});
    a_->script("/v1/user/profile", {ScriptedReply::ok(R"({"id":7})")});
    // The server takes the request and closes the connection without a reply. On a reused
    // connection an HTTP library may take this for a stale connection and resend by itself, which
    // the count of POSTs on the primary would reveal.
    a_->script("/v1/billing/redeem",
               {ScriptedReply::ok(R"({"plan_slug":"m1"})").close_before_head()});
    b_->script("/v1/billing/redeem", {ScriptedReply::ok(R"({"plan_slug":"m1"})")});
    std::vector<RecordedRequest> on_backup;
    const auto on_primary = during(*a_, [&] {
      on_backup = during(*b_, [&] {
        ASSERT_TRUE(c->profile());  // leaves a connection open for the POST to reuse
        const auto r = c->redeem("CODE");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  ApiError(ApiError::Network{
                      "connection lost: Server returned nothing (no headers, no data)"}));
      });
    });
    // The primary's entries also include the profile GET, so the POSTs are counted apart.
    const auto posts =
        std::ranges::count(on_primary, std::string("POST"), &RecordedRequest::method);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(on_backup.size(), 0u);
  }
  {
    SCOPED_TRACE("every host failing a GET");
    // Two hosts give one move to the next host, since after the last there is none left. The call
    // as a whole then logs a single warning, with the same text that the returned error carries.
    auto c = client({refused_url(), refused_url()});
    log::Capture capture;
    const auto r = c->connect("DE");
    ASSERT_FALSE(r);
    ASSERT_TRUE(std::holds_alternative<ApiError::Network>(r.error()));
    EXPECT_EQ(count_lines(capture, "trying the next host"), 1u);
    EXPECT_EQ(count_lines(capture, fmt::format("WARN  qn_api::client: GET /v1/connect?country=DE "
                                               "failed: network error: {}",
                                               r.error().text())),
              1u);
  }
}

TEST_F(EndpointsInterop, AdblockListSendsOnlyItsThreeHeaders) {
  // The token and the language are set on purpose: without them, their absence from the request
  // would prove nothing.
  auto c = client({a_->base_url()});
  c->set_token(std::string(kToken));
  c->set_language("de");
  a_->script("/v1/routing/adblock", {ScriptedReply::text(200, "x")});
  // The complete list of header names in the order they are sent. Any other header, such as
  // `Authorization` or one for the language, makes the comparison fail.
  const std::vector<std::string> base = {"Host", "User-Agent", "X-Platform", "X-App-Version"};

  const auto plain = during(*a_, [&] { EXPECT_TRUE(c->adblock_list(std::nullopt)); });
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].target, "/api/v1/routing/adblock");
  EXPECT_EQ(plain[0].header_names(), base);
  EXPECT_EQ(plain[0].header("X-Platform"), "linux");
  EXPECT_EQ(plain[0].header("X-App-Version"), "0.4.9");
  EXPECT_EQ(plain[0].header("User-Agent"), "Quorvanet-Desktop/0.4.9 (linux)");

  // The tag is passed bare and quoted by the client: `v1` goes out as `"v1"`, the reverse of what
  // reading a tag from a reply does.
  const auto tagged = during(*a_, [&] { EXPECT_TRUE(c->adblock_list("v1")); });
  ASSERT_EQ(tagged.size(), 1u);
  auto with_tag = base;
  with_tag.push_back("If-None-Match");
  EXPECT_EQ(tagged[0].header_names(), with_tag);
  EXPECT_EQ(tagged[0].header("If-None-Match"), "\"v1\"");
}

// The tag loses its outer blanks first and then the quotes at both ends. `W/"v2"` starts with a W,
// so it loses just the last quote and becomes `W/"v2`; `""a"b""` becomes `a"b`. Three quotes leave
// an empty tag, which is not the same as no tag. A tag with a control byte other than a tab, or
// with a byte outside ASCII, is dropped while the body is kept.
TEST_F(EndpointsInterop, AdblockListReadsTheBodyAndTagOfA200) {
  const Bytes gzip = *decode_hex(
      "1f8b08000000000002034b4c29d64bad48cc2dc849e52a294a4cce4e2d82f301479a2d6c1c000000");
  // Built from the byte range because the data contains zero bytes, at which a C string would end.
  const std::string gzip_text(gzip.begin(), gzip.end());
  struct Case {
    std::string name;
    ScriptedReply reply;
    AdblockList list;
  };
  const Case cases[] = {
      {"quoted tag",
       ScriptedReply::text(200, "a.example\n").with_header("ETag", "\"v1\""),
       {"a.example\n", "v1"}},
      {"no tag", ScriptedReply::text(200, "a.example\n"), {"a.example\n", std::nullopt}},
      {"name in any case, blanks around",
       ScriptedReply::text(200, "").with_header("etag", "  W/\"v2\"\t "),
       {"", "W/\"v2"}},
      {"only the first",
       ScriptedReply::text(200, "").with_header("ETag", "one").with_header("ETag", "two"),
       {"", "one"}},
      {"byte 0xE9",
       ScriptedReply::text(200, "x").with_header("ETag", "\"t\u00e9g\""),
       {"x", std::nullopt}},
      // The server writes header text as Latin-1, so "\u00c2\u0085" goes out as the
      // UTF-8 bytes of U+0085: Unicode white space, but no HTTP blank to trim.
      {"ends in U+0085",
       ScriptedReply::text(200, "x").with_header("ETag", "\"v1\"\u00c2\u0085"),
       {"x", std::nullopt}},
      {"a control byte",
       ScriptedReply::text(200, "x").with_header("ETag", "\"a\x01\""),
       {"x", std::nullopt}},
      {"only quotes", ScriptedReply::text(200, "x").with_header("ETag", "\"\"\""), {"x", ""}},
      {"a quote inside",
       ScriptedReply::text(200, "x").with_header("ETag", "\"\"a\"b\"\""),
       {"x", "a\"b"}},
      {"a tab inside",
       ScriptedReply::text(200, "x").with_header("ETag", "\"a\tb\""),
       {"x", "a\tb"}},
      {"gzip body as sent",
       ScriptedReply::bytes(200, gzip).with_header("Content-Encoding", "gzip"),
       {gzip_text, std::nullopt}},
  };
  auto c = client({a_->base_url()});
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    a_->script("/v1/routing/adblock", {k.reply});
    // No tag is passed, so the request is unconditional and a reply with a list is expected each
    // time.
    const auto list = c->adblock_list(std::nullopt);
    ASSERT_TRUE(list) << list.error().display();
    // Two layers: the outer result tells whether the call worked, the inner optional whether there
    // is a new list. An empty inner value means unchanged, hence the double dereference below.
    ASSERT_TRUE(list->has_value());
    EXPECT_EQ(**list, k.list);
  }
}

TEST_F(EndpointsInterop, AdblockListStatuses) {
  auto c = client({a_->base_url(), b_->base_url()});
  log::Capture capture;
  // This one scripted reply serves both calls. Asking with its own tag `v2` succeeds without a
  // list; asking with the older `v1` brings the text and the new tag.
  a_->script("/v1/routing/adblock", {ScriptedReply::text(200, "list").with_etag("v2")});
  const auto same = c->adblock_list("v2");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, std::nullopt);
  const auto changed = c->adblock_list("v1");
  ASSERT_TRUE(changed && *changed);
  EXPECT_EQ(**changed, (AdblockList{"list", "v2"}));

  // Gives the backup a good reply, so that moving on after a bad status would show up as a success
  // and as an entry in its log.
  b_->script("/v1/routing/adblock", {ScriptedReply::text(200, "backup")});
  // 204 and 206 are success codes in HTTP but are errors here, as only a full 200 brings a list.
  // The host did answer, so even a 500 does not lead to the backup, and the message is built from
  // the status, not from the `error` in the body.
  for (const std::uint16_t status : {204, 206, 500, 404}) {
    SCOPED_TRACE(status);
    a_->script("/v1/routing/adblock",
               {ScriptedReply::text(status, R"({"ok":false,"error":"no"})")});
    const auto on_backup = during(*b_, [&] {
      const auto list = c->adblock_list(std::nullopt);
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error(),
                ApiError(ApiError::Http{status, fmt::format("adblock list HTTP {}", status)}));
    });
    EXPECT_EQ(on_backup.size(), 0u);
  }
  // List calls leave no line from the client, whether they succeed or fail. This has to come
  // before the update check below, which does write one under `qn_api::client`.
  EXPECT_EQ(count_lines(capture, "/v1/routing/adblock"), 0u);
  EXPECT_EQ(count_lines(capture, "qn_api::client"), 0u);

  // The update check does log its outcome, with its whole path.
  auto unreachable = client({refused_url()});
  ASSERT_FALSE(unreachable->app_update(40900));
  EXPECT_EQ(count_lines(capture,
                        "WARN  qn_api::client: GET "
                        "/v1/app/update?platform=linux&version_code=40900 failed: "
                        "network error: "),
            1u);
}

TEST_F(EndpointsInterop, AdblockListOverItsLimitMovesOn) {
  // Bodies of the full limit may take longer than the usual one second to arrive, and a timeout
  // would look like the over-long error, since both are network errors.
  const AgentTimeouts patient = {5000ms, 5000ms, 5000ms, 20000ms};
  // Handed out in order across clients: the first, one byte over the limit, goes to the client
  // with a backup, and the second, exactly at the limit, to the client with one host. Swapping the
  // calls below would swap the replies.
  a_->script("/v1/routing/adblock", {ScriptedReply::repeated(200, 'a', kAdblockBodyLimit + 1),
                                     ScriptedReply::repeated(200, 'b', kAdblockBodyLimit)});
  b_->script("/v1/routing/adblock", {ScriptedReply::text(200, "backup")});
  log::Capture capture;

  auto c = client({a_->base_url(), b_->base_url()}, patient);
  const auto moved = c->adblock_list(std::nullopt);
  ASSERT_TRUE(moved && *moved) << moved.error().display();
  EXPECT_EQ((*moved)->text, "backup");
  // An over-long body counts as a failure of the host, unlike a bad status, so the primary is
  // logged as unreachable although it replied.
  EXPECT_EQ(count_lines(capture, fmt::format("api: {} unreachable (", a_->base_url())), 1u);

  // The limit itself is allowed; on the last host an over-long body is the error.
  auto only = client({a_->base_url()}, patient);
  const auto full = only->adblock_list(std::nullopt);
  ASSERT_TRUE(full && *full) << full.error().display();
  EXPECT_EQ((*full)->text.size(), kAdblockBodyLimit);

  // Scripted anew because the last reply left on this path is the one that fits the limit.
  a_->script("/v1/routing/adblock", {ScriptedReply::repeated(200, 'a', kAdblockBodyLimit + 1)});
  const auto over = only->adblock_list(std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_TRUE(std::holds_alternative<ApiError::Network>(over.error())) << over.error().display();
}

}  // namespace
}  // namespace qn::api
