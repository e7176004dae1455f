// The API client against the test API server: the road over primary and backup,
// reply decoding end to end, transport failures and their texts, headers, and
// calls from many threads. Time limits are shortened; a scripted delay stands for
// a slow service.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "api/client.hpp"
#include "api/network_text.hpp"
#include "base/log_capture.hpp"
#include "tests/fixtures/api_server.hpp"
#include "tests/fixtures/listeners.hpp"
#include "tests/fixtures/log_lines.hpp"

namespace qn::api {
namespace {

using namespace std::chrono_literals;
using test::ApiServer;
using test::count_lines;
using test::ScriptedReply;

constexpr auto kStall = 4000ms;  // well past every shortened limit below

// The monotonic clock, moved forward by hand.
class TestClock {
 public:
  // Real time keeps running underneath, so after skip(599s) the clock stands at least 599 seconds
  // later, plus whatever the test itself has taken.
  MonoTime now() const { return std::chrono::steady_clock::now() + skipped_.load(); }
  // Skips add up: 599s followed by 1s puts the clock 600 seconds ahead.
  void skip(std::chrono::seconds s) { skipped_ = skipped_.load() + s; }

 private:
  // Atomic because the client reads it through now(), which may happen on another thread than the
  // one that skips.
  std::atomic<std::chrono::seconds> skipped_{0s};
};

// The smallest record with a required field. It lets the decoding test tell a payload that reads
// from one that is valid JSON but lacks name.
struct Greeting {
  std::string name;
  friend bool operator==(const Greeting&, const Greeting&) = default;
  static constexpr auto json_record =
      json::record<Greeting>("Greeting", json::required("name", &Greeting::name));
};

// Supplies what the tests share: the two servers a_ and b_ and the certificates from the base
// class, a clock under the test's control, and clients with short time limits. gtest builds a new
// fixture object for each test, so skipped time does not carry over.
class ApiClientInterop : public test::TwoApiServers {
 protected:
  // The callback holds its own shared pointer to the clock, so the clock lives as long as any
  // client that might still ask it for the time.
  ApiClientOptions options(AgentTimeouts timeouts = short_timeouts()) const {
    return {.ca_file = certs_->ca_file(), .timeouts = timeouts, .now = [clock = clock_] {
              return clock->now();
            }};
  }
  // All limits are one second. Tests that need more room raise a single limit by name and keep the
  // rest.
  static AgentTimeouts short_timeouts() { return {1000ms, 1000ms, 1000ms, 1000ms}; }
  // The order of the URLs matters: the first is the primary, the second the backup.
  std::unique_ptr<ApiClient> client(std::vector<std::string> urls) const {
    return std::make_unique<ApiClient>(urls, "0.4.9", options());
  }
  // A path of this test's own, so one test's script and requests stay its own.
  static std::string path(std::string_view step) {
    return fmt::format("/v1/{}/{}", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                       step);
  }
  // Counts the requests for one path. The recorded target includes the /api part of the base URL,
  // which the path passed to the client does not have, so it is added before comparing.
  static std::size_t hits(ApiServer& server, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) {
      n += r.target == "/api" + path ? 1 : 0;
    }
    return n;
  }
  // Nobody listens on the free port, so a connection attempt is refused at once instead of running
  // into a time limit.
  static std::string refused_url() {
    return fmt::format("https://127.0.0.1:{}/api", test::free_tcp_port());
  }
  // The last argument asks for an Authorization header; false leaves it out. json::Value accepts
  // any payload, so these helpers suit tests about the road and not about decoding.
  static ApiResult<json::Value> get(ApiClient& c, const std::string& path) {
    return c.request<json::Value>(Method::Get, path, false);
  }
  static ApiResult<json::Value> post(ApiClient& c, const std::string& path) {
    return c.request<json::Value>(Method::Post, path, false,
                                  RequestBody{"application/json; charset=utf-8", "{}"});
  }

  std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
};

// After a failover the client asks the backup first for 600 seconds. The window runs from the
// failover and is not renewed by later successes: the backup answers again at 599s, yet one second
// later the primary is asked first. The warning count makes this visible, as each attempt on the
// refused primary logs one line.
TEST_F(ApiClientInterop, RefusedPrimaryThenBackupFirstForTheWindow) {
  const std::string primary = refused_url();
  auto c = client({primary, b_->base_url()});
  // Ends right after the reason's opening words, as the detail that follows depends on the system.
  const std::string warn =
      fmt::format("WARN  qn_api::client: api: {} unreachable (connection refused: ", primary);
  // Has to exist before the first request, whose warning it must catch.
  log::Capture capture;
  const char* steps[] = {"first", "within", "599s", "600s"};
  for (const char* step : steps) {
    b_->script(path(step), {ScriptedReply::ok("1")});
  }

  ASSERT_TRUE(get(*c, path("first")));
  EXPECT_EQ(count_lines(capture, warn), 1u);
  EXPECT_EQ(count_lines(capture, "trying the next host"), 1u);

  ASSERT_TRUE(get(*c, path("within")));  // straight to the backup
  // Still inside the window, provided the test has used up less than the remaining second of real
  // time.
  clock_->skip(599s);
  ASSERT_TRUE(get(*c, path("599s")));
  EXPECT_EQ(count_lines(capture, warn), 1u);

  clock_->skip(1s);  // the window is over: the primary is asked first again
  ASSERT_TRUE(get(*c, path("600s")));
  // The primary still refuses, so there is a second warning, and the success comes from the backup
  // once more.
  EXPECT_EQ(count_lines(capture, warn), 2u);
  EXPECT_TRUE(capture.contains("qn_api::client", "GET " + path("600s") + " ok"));
}

// One client goes through all the steps, and each step starts from the preference left by the one
// before, so their order is part of the test. Any reply from A clears the preference for B, even a
// 500 or a body that cannot be read, because it proves that A is reachable. A lost connection on
// both sides changes nothing. The clock is not skipped, so the 600-second window plays no part.
TEST_F(ApiClientInterop, AnswerFromThePrimaryClearsThePreferenceNetworkDoesNot) {
  auto c = client({a_->base_url(), b_->base_url()});
  // Drops the connection before any reply head. For a GET this sends the client on to the next
  // host.
  const auto lost = ScriptedReply::ok("1").close_before_head();
  // The two flags say who must have received a request. Where the first host answers, the other
  // must see none, and that is how a step reveals the order left by the step before it.
  struct Step {
    const char* name;
    ScriptedReply a, b;
    bool a_asked, b_asked;
  };
  const Step steps[] = {
      {"A lost, B answers: B preferred", lost, ScriptedReply::ok("1"), true, true},
      {"B first", ScriptedReply::ok("1"), ScriptedReply::ok("1"), false, true},
      {"B lost, A 500: cleared", ScriptedReply::text(500, "oops"), lost, true, true},
      {"A first again", ScriptedReply::ok("1"), ScriptedReply::ok("1"), true, false},
      {"A lost, B answers: B preferred again", lost, ScriptedReply::ok("1"), true, true},
      {"B lost, A unreadable: cleared", ScriptedReply::text(200, "nope"), lost, true, true},
      {"A first once more", ScriptedReply::ok("1"), ScriptedReply::ok("1"), true, false},
      {"A lost, B answers: B preferred a third time", lost, ScriptedReply::ok("1"), true, true},
      {"B lost, A lost: unchanged", lost, lost, true, true},
      {"B still first", ScriptedReply::ok("1"), ScriptedReply::ok("1"), false, true},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // A fresh path for each step, so hits() counts requests of this step alone.
    const std::string p = path(std::to_string(n++));
    a_->script(p, {s.a});
    b_->script(p, {s.b});
    (void)get(*c, p);
    EXPECT_EQ(hits(*a_, p) > 0, s.a_asked);
    EXPECT_EQ(hits(*b_, p) > 0, s.b_asked);
  }
}

// A GET can be repeated on the next host without harm. A POST whose head never arrived may already
// have been carried out, so sending it again could do the work twice; the client reports the
// timeout instead.
TEST_F(ApiClientInterop, HeadTimeoutMovesAGetOnButNotAPost) {
  const std::string p = path("slow");
  a_->script(p, {ScriptedReply::ok("1").delay_head(kStall)});
  b_->script(p, {ScriptedReply::ok("2")});

  auto for_get = client({a_->base_url(), b_->base_url()});
  auto got = get(*for_get, p);
  ASSERT_TRUE(got) << got.error().display();
  // The value 2 is scripted on B alone, so it shows which server answered.
  EXPECT_EQ(*got, json::Value(std::uint64_t{2}));

  const std::string q = path("slow-post");
  a_->script(q, {ScriptedReply::ok("1").delay_head(kStall)});
  b_->script(q, {ScriptedReply::ok("2")});
  // A new client is needed: the first one now prefers B and would never reach the stalled A.
  auto for_post = client({a_->base_url(), b_->base_url()});
  auto posted = post(*for_post, q);
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), ApiError(ApiError::Network{"timeout: receiving reply head"}));
  // The timeout must be returned without B having seen the request at all.
  EXPECT_EQ(hits(*b_, q), 0u);
}

TEST_F(ApiClientInterop, DecodingReplies) {
  auto c = client({b_->base_url()});
  // Each letter takes two bytes, 600 in all. The expected error text is the first 400 bytes, which
  // is 200 letters; a cut counted in bytes would keep just 100.
  const std::string cyrillic_300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) {
      s += "\xD0\xB6";  // ж
    }
    return s;
  }();
  // want is the whole result, so a case can expect either a record or a particular kind of error,
  // with its status and text.
  struct Case {
    const char* name;
    ScriptedReply reply;
    ApiResult<Greeting> want;
  };
  // A 2xx reply goes through the envelope. With ok true and a payload the record wins, even over
  // an error text; without a payload it is an Http error under the reply's own status. For other
  // statuses the envelope's error text is used if it is a string, even an empty one. Otherwise the
  // trimmed body serves, and an HTML page or a blank body gives just "HTTP 502". The trimming
  // knows Unicode spaces too: the white space case ends in U+2003.
  const Case cases[] = {
      {"a record", ScriptedReply::ok(R"({"name":"x"})"), Greeting{"x"}},
      {"a record despite an error text",
       ScriptedReply::text(200, R"({"ok":true,"data":{"name":"x"},"error":"ignored"})"),
       Greeting{"x"}},
      {"ok with null data", ScriptedReply::text(201, R"({"ok":true,"data":null})"),
       std::unexpected(ApiError::Http{201, "Request failed"})},
      {"ok without data", ScriptedReply::text(200, R"({"ok":true})"),
       std::unexpected(ApiError::Http{200, "Request failed"})},
      {"not ok with a text", ScriptedReply::text(200, R"({"ok":false,"error":"x"})"),
       std::unexpected(ApiError::Http{200, "x"})},
      {"a payload that does not read", ScriptedReply::ok("{}"),
       std::unexpected(ApiError::BadResponse{"missing field `name` at line 1 column 20"})},
      {"trailing characters", ScriptedReply::text(200, R"({"ok":true,"data":{"name":"x"}} x)"),
       std::unexpected(ApiError::BadResponse{"trailing characters at line 1 column 33"})},
      {"404 with a text", ScriptedReply::text(404, R"({"ok":false,"error":"no such thing"})"),
       std::unexpected(ApiError::Http{404, "no such thing"})},
      {"401 with an empty text", ScriptedReply::text(401, R"({"ok":false,"error":""})"),
       std::unexpected(ApiError::Http{401, ""})},
      {"500 plain text, trimmed", ScriptedReply::text(500, "  \tdown for now\n"),
       std::unexpected(ApiError::Http{500, "down for now"})},
      {"500 envelope without a text: the body itself",
       ScriptedReply::text(500, R"({"ok":false,"error":null})"),
       std::unexpected(ApiError::Http{500, R"({"ok":false,"error":null})"})},
      {"500 of 300 letters: the first 200", ScriptedReply::text(500, cyrillic_300),
       std::unexpected(ApiError::Http{500, cyrillic_300.substr(0, 400)})},
      {"502 HTML page", ScriptedReply::text(502, "\n<html><body>Bad gateway</body></html>"),
       std::unexpected(ApiError::Http{502, "HTTP 502"})},
      {"502 empty", ScriptedReply::text(502, ""), std::unexpected(ApiError::Http{502, "HTTP 502"})},
      {"502 white space", ScriptedReply::text(502, " \r\n\xE2\x80\x83"),
       std::unexpected(ApiError::Http{502, "HTTP 502"})},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string p = path(std::to_string(n++));
    b_->script(p, {k.reply});
    // Expects the complete result to match, so a case fails as well when the right text comes with
    // the wrong kind of error.
    EXPECT_EQ(c->request<Greeting>(Method::Get, p, false), k.want);
  }
}

// Covers failures that come once the server is connected, and pins their exact texts. Each case
// also has to stay outside is_connect_error, which judges by the text.
TEST_F(ApiClientInterop, TransportFailuresAfterTheRequest) {
  AgentTimeouts roomy = short_timeouts();
  // The limit must also stay below kStall, as the slow body case runs with it: a delay of 4
  // seconds has to exceed these 3.
  roomy.reply_body = 3000ms;  // ten megabytes under sanitizers on a busy machine
  ApiClient c({b_->base_url()}, "0.4.9", options(roomy));
  // A valid reply, so the cases that use it can fail only through the way it is delivered.
  const std::string body = R"({"ok":true,"data":1})";
  struct Case {
    const char* name;
    ScriptedReply reply;
    ApiError want;
  };
  // The cap is 10 * 1024 * 1024 = 10485760 bytes, inclusive. A body of exactly that size gets as
  // far as the JSON parser, which rejects its first letter, and that BadResponse is the proof that
  // the cap let it through. One byte more ends as a Network error without any decoding. A body
  // that is not UTF-8 is also a Network error, although the bytes arrived intact.
  const Case cases[] = {
      {"10485760 bytes pass the cap", ScriptedReply::repeated(200, 'a', 10'485'760),
       ApiError::BadResponse{"expected value at line 1 column 1"}},
      {"one more does not", ScriptedReply::repeated(200, 'a', 10'485'761),
       ApiError::Network{"reply body larger than 10485760 bytes"}},
      {"not UTF-8", ScriptedReply::bytes(200, Bytes{'"', 0xFF, '"'}),
       ApiError::Network{"reply body is not valid UTF-8"}},
      {"closed mid-body", ScriptedReply::text(200, body).close_mid_body(),
       ApiError::Network{"connection lost: Transferred a partial file"}},
      {"closed after the head", ScriptedReply::text(200, body).close_after_head(),
       ApiError::Network{"connection lost: Transferred a partial file"}},
      {"closed before the head", ScriptedReply::text(200, body).close_before_head(),
       ApiError::Network{"connection lost: Server returned nothing (no headers, no data)"}},
      {"slow head", ScriptedReply::text(200, body).delay_head(kStall),
       ApiError::Network{"timeout: receiving reply head"}},
      {"slow body", ScriptedReply::text(200, body).delay_body(kStall),
       ApiError::Network{"timeout: receiving reply body"}},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string p = path(std::to_string(n++));
    b_->script(p, {k.reply});
    auto got = get(c, p);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), k.want);
    EXPECT_FALSE(is_connect_error(got.error().text()));
  }
}

// When no connection comes about, the request was never sent, so even a POST may go to the next
// host. Each case first runs against the failing host alone to check the error, then with the
// backup behind it.
TEST_F(ApiClientInterop, ConnectFailuresMoveEvenAPostOn) {
  // The listener and the connections that fill its queue are kept in locals until the end of the
  // test; released earlier, the queue would have room and the connect would succeed.
  const auto full = test::listen_on("127.0.0.1", 0);
  const auto filler = test::fill_backlog(full);
  // Accepts at the TCP level but never speaks TLS. The case expects a connect timeout, so that
  // limit covers the handshake as well.
  const auto silent = test::listen_on("127.0.0.1");
  auto other_name = ApiServer::start(*certs_, false);
  ASSERT_TRUE(other_name);
  const auto url = [](std::uint16_t port) { return fmt::format("https://127.0.0.1:{}/api", port); };
  // Only the start of the text is compared, since the rest comes from the system or the TLS
  // library.
  struct Case {
    const char* name;
    std::string url;
    bool system_store;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"refused", refused_url(), false, "connection refused: "},
      {"full backlog", url(full.addr.port()), false, "timeout: connect"},
      {"silent TLS peer", url(silent.addr.port()), false, "timeout: connect"},
      {"system store", a_->base_url(), true, "connection failed: SSL certificate problem"},
      {"leaf for another name", (*other_name)->base_url(), false, "connection failed: "},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string p = path(std::to_string(n++));
    b_->script(p, {ScriptedReply::ok("1")});
    a_->script(p, {ScriptedReply::ok("1")});
    auto opts = options();
    // Without its own CA file the client falls back to the system store, which does not know the
    // test certificates.
    if (k.system_store) {
      opts.ca_file.reset();
    }
    // The timeout cases keep the one-second limit, as reaching it is their point. The others must
    // fail for their own reason first, so they get more time.
    if (!k.want_prefix.starts_with("timeout")) {
      opts.timeouts.connect = 5000ms;  // room for a handshake under sanitizers on a busy machine
    }
    ApiClient alone({k.url}, "0.4.9", opts);
    auto failed = post(alone, p);
    ASSERT_FALSE(failed);
    ASSERT_TRUE(std::holds_alternative<ApiError::Network>(failed.error()))
        << failed.error().display();
    EXPECT_TRUE(failed.error().text().starts_with(k.want_prefix)) << failed.error().text();
    EXPECT_TRUE(is_connect_error(failed.error().text()));

    ApiClient with_backup({k.url, b_->base_url()}, "0.4.9", opts);
    // The backup uses the test certificates too, so against the system store it would fail just
    // like the primary; that case ends with the check above.
    if (!k.system_store) {
      EXPECT_TRUE(post(with_backup, p));
      // Exactly one: the post to the failing host alone left no trace here, and the failover
      // delivered the request once.
      EXPECT_EQ(hits(*b_, p), 1u);
    }
  }
  // The name is checked during the handshake, so not even the headers of a request reached this
  // server.
  EXPECT_EQ((*other_name)->requests().size(), 0u);
}

// Makes five calls on one path with different tokens, languages and methods, then compares the
// recorded header names as ordered lists, so an extra, missing or moved header fails.
TEST_F(ApiClientInterop, HeadersInOrder) {
  auto c = client({b_->base_url()});
  const std::string p = path("h");
  b_->script(p, {ScriptedReply::ok("1")});
  c->set_token("tok");
  c->set_language("ru");
  ASSERT_TRUE(c->request<json::Value>(Method::Get, p, true));
  ASSERT_TRUE(c->request<json::Value>(Method::Get, p, false));
  ASSERT_TRUE(c->request<json::Value>(Method::Post, p, true,
                                      RequestBody{"application/json; charset=utf-8", "{}"}));
  // A line break in a value would start a new header line. The call itself must still succeed,
  // with both headers dropped.
  c->set_token("tok\r\nX-Injected: 1");
  c->set_language("en\nX-Injected: 2");
  ASSERT_TRUE(c->request<json::Value>(Method::Get, p, true));
  c->set_token("");
  c->set_language("");
  ASSERT_TRUE(c->request<json::Value>(Method::Get, p, true));

  const auto requests = b_->requests();
  // The server's record can hold requests of other tests, so they are filtered by path; their
  // order is kept, and mine[i] is the i-th call above.
  std::vector<test::RecordedRequest> mine;
  for (const auto& r : requests) {
    if (r.target == "/api" + p) {
      mine.push_back(r);
    }
  }
  // Must be an ASSERT, as the lines below index up to mine[4].
  ASSERT_EQ(mine.size(), 5u);
  using Names = std::vector<std::string>;
  // Sent with every call that has a valid language. Authorization follows when asked for, and a
  // body adds its type and length at the end.
  const Names common = {"Host",          "User-Agent",      "X-Platform",
                        "X-App-Version", "Accept-Language", "Accept"};
  const auto plus = [](Names names, Names more) {
    names.insert(names.end(), more.begin(), more.end());
    return names;
  };
  EXPECT_EQ(mine[0].header_names(), plus(common, {"Authorization"}));
  EXPECT_EQ(mine[0].header("User-Agent"), "Quorvanet-Desktop/0.4.9 (linux)");
  EXPECT_EQ(mine[0].header("X-Platform"), "linux");
  EXPECT_EQ(mine[0].header("X-App-Version"), "0.4.9");
  EXPECT_EQ(mine[0].header("Accept-Language"), "ru");
  EXPECT_EQ(mine[0].header("Accept"), "application/json");
  EXPECT_EQ(mine[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(mine[1].header_names(), common);
  EXPECT_EQ(mine[2].method, "POST");
  EXPECT_EQ(mine[2].header_names(),
            plus(common, {"Authorization", "Content-Type", "Content-Length"}));
  EXPECT_EQ(mine[2].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(mine[2].body, "{}");
  // A value that would end its header line early is left out with its header.
  EXPECT_EQ(mine[3].header_names(),
            (Names{"Host", "User-Agent", "X-Platform", "X-App-Version", "Accept"}));
  // An empty language still goes out, as an empty header.
  EXPECT_EQ(mine[4].header("Accept-Language"), "");
  // An empty token does not remove the header; the recorded value is the bare scheme word without
  // the space after it.
  EXPECT_EQ(mine[4].header("Authorization"), "Bearer");
  // The first two calls shared one connection.
  EXPECT_EQ(mine[0].conn, mine[1].conn);
}

// send() works below request(): it takes a full URL and its own headers, and returns status,
// headers and body without touching the envelope. The test fetches a compressed list and then asks
// again with its ETag.
TEST_F(ApiClientInterop, RawExchangeEndsAtTheHeadWhenAskedAndDecodesNothing) {
  auto c = client({b_->base_url()});
  const std::string p = path("list");
  b_->script(p, {ScriptedReply::gzip(200, "ads.example\n").with_etag("v1")});
  HttpRequest request;
  request.url = b_->base_url() + p;
  request.headers = {{"X-Platform", "linux"}};
  // Needed for the compressed body: 0x8B cannot stand where it does in valid UTF-8, and with the
  // check on, the exchange would end in an error.
  request.utf8_body = false;
  // Asked with the status once the head is in. For 304 the exchange ends there and the body stays
  // empty, while a 200 goes on to its body.
  request.ends_at_head = [](std::uint16_t status) { return status == 304; };

  auto fresh = c->send(request);
  ASSERT_TRUE(fresh) << fresh.error().text;
  EXPECT_EQ(fresh->status, 200);
  ASSERT_GE(fresh->body.size(), 2u);
  EXPECT_EQ(fresh->body.substr(0, 2), "\x1F\x8B");  // the gzip stream as sent
  EXPECT_TRUE(std::ranges::count(fresh->headers, Header{"ETag", "\"v1\""}) == 1);

  // The tag is sent back with its quotes, exactly as it appeared in the ETag header of the first
  // reply. The same script then answers 304.
  request.headers.push_back({"If-None-Match", "\"v1\""});
  auto unchanged = c->send(request);
  ASSERT_TRUE(unchanged) << unchanged.error().text;
  EXPECT_EQ(unchanged->status, 304);
  EXPECT_EQ(unchanged->body, "");

  const auto requests = b_->requests();
  // At least two, as earlier tests may have left requests here; back() is the conditional one,
  // being the latest.
  ASSERT_GE(requests.size(), 2u);
  // No Accept, Accept-Encoding or Expect of curl's own.
  EXPECT_EQ(requests.back().header_names(),
            (std::vector<std::string>{"Host", "User-Agent", "X-Platform", "If-None-Match"}));
}

// Runs 96 calls from 32 threads while two more threads keep replacing the token and the language
// and one call hangs in a slow reply. The calls must neither wait for the slow one nor send a
// value mixed from two settings.
TEST_F(ApiClientInterop, ManyThreadsWhileTokenAndLanguageChange) {
  AgentTimeouts patient = short_timeouts();
  patient.reply_head = 20s;  // the stalled call waits out its delay
  ApiClient c({b_->base_url()}, "0.4.9", options(patient));
  const std::string p = path("busy");
  const std::string stall = path("stalled");
  b_->script(p, {ScriptedReply::ok("1")});
  b_->script(stall, {ScriptedReply::ok("1").delay_head(kStall)});
  // The values differ in letters, and the third in length, so a token read halfway through a
  // replacement would match none of them.
  const std::vector<std::string> tokens = {std::string(64, 'a'), std::string(64, 'b'),
                                           std::string(80, 'c')};
  const std::vector<std::string> languages = {"en", "ru", "de-DE-x-long-tag"};
  c.set_token(tokens[0]);

  // Set after the slow call returns, so while it is false that call is still under way.
  std::atomic<bool> stalled_done{false};
  std::thread stalled([&] {
    EXPECT_TRUE(c.request<json::Value>(Method::Get, stall, true));
    stalled_done = true;
  });
  std::atomic<bool> calling{true};
  std::vector<std::thread> swappers;
  // Replaces the token without pause until the callers are done, so that changes fall in the
  // middle of building requests.
  swappers.emplace_back([&] {
    for (std::size_t i = 0; calling; ++i) {
      c.set_token(tokens[i % tokens.size()]);
    }
  });
  swappers.emplace_back([&] {
    for (std::size_t i = 0; calling; ++i) {
      c.set_language(languages[i % languages.size()]);
    }
  });
  std::atomic<int> ok{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 32; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        // Adds one for each success; the counter is atomic because 32 threads add to it.
        ok += c.request<json::Value>(Method::Get, p, true) ? 1 : 0;
      }
    });
  }
  for (auto& t : callers) {
    t.join();
  }
  // Cleared after the callers are joined, so the values keep changing until the last call has
  // ended.
  calling = false;
  for (auto& t : swappers) {
    t.join();
  }
  // 32 threads with 3 calls each make 96.
  EXPECT_EQ(ok.load(), 96);
  // Has to come before the join below. The slow reply takes 4 seconds, and finding it unfinished
  // shows that the other calls went past it.
  EXPECT_FALSE(stalled_done) << "the calls waited for the stalled one";
  stalled.join();

  std::size_t seen = 0;
  for (const auto& r : b_->requests()) {
    // Leaves out the slow call and requests recorded for other tests.
    if (r.target != "/api" + p) {
      continue;
    }
    ++seen;
    const auto auth = r.header("Authorization");
    ASSERT_TRUE(auth);
    // Cuts off "Bearer ", seven characters, and requires the rest to be one of the complete
    // tokens.
    EXPECT_TRUE(std::ranges::count(tokens, auth->substr(7)) == 1) << *auth;
    EXPECT_TRUE(std::ranges::count(languages, *r.header("Accept-Language")) == 1);
  }
  // One request for each call: none was lost, and none was sent twice.
  EXPECT_EQ(seen, 96u);
}

}  // namespace
}  // namespace qn::api
