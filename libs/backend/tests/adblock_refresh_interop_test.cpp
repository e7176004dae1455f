/*
 * Tests the ad-block list refresh from cache files and scripted HTTP replies through to the calls
 * the tunnel controller receives. Each test prepares the cached meta and list, scripts the reply,
 * runs the refresh on a rig whose clock stands at kNow, and then compares controller calls,
 * requests, cache files and log lines. The last two tests reach the same refresh through the
 * UpdateRouting and Connect commands, where the list has to arrive before the routing update or
 * the tunnel start.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "backend/adblock_refresh.hpp"
#include "backend/command_loop.hpp"
#include "backend/gunzip.hpp"
#include "base/file.hpp"
#include "store/cache.hpp"
#include "support/gzip.hpp"
#include "support/list_refresh_rig.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
using api::AdblockMeta;
using qn::test::ScriptedReply;
using test::kNow;
using test::kWeek;
using testing::gzip;

constexpr std::string_view kAdblockPath = "/v1/routing/adblock";
// Used alone to count warnings, and with the error text added to find one particular warning.
constexpr std::string_view kFailed = "ad-block list refresh failed, keeping cached list: ";

// Two domains here and three in kNewList, so "set_adblock 2" or "set_adblock 3" shows which list
// was handed over. The blank line and the padding in kNewList make sure that domains are counted,
// not lines: it has four lines.
const std::string kOldList = "Old-1.example\r\nold-2.example\n";
const std::string kNewList = "new-1.example\n\n new-2.example \nnew-3.example";

// Sends an already packed body as raw bytes, for content that is not valid UTF-8 or is larger than
// the inflate limit.
ScriptedReply gzip_bytes(std::string_view content) {
  const std::string body = gzip(content);
  return ScriptedReply::bytes(200, as_bytes(body));
}

class AdblockRefresh : public test::ListRefreshTest {
 protected:
  std::filesystem::path list_path() const { return cache_path(std::string(kAdblockDomainsFile)); }
  void cache_meta(const AdblockMeta& meta) {
    store::write_cache(cache_.path(), kAdblockMetaFile, meta);
  }
  std::optional<AdblockMeta> cached_meta() const {
    return store::read_cache<AdblockMeta>(cache_.path(), kAdblockMetaFile);
  }
  // Gives the file's exact bytes, so line ends and blanks must be stored as received; a file that
  // cannot be read counts as none.
  std::optional<std::string> list_file() const {
    auto text = read_file(list_path());
    return text ? std::optional(*text) : std::nullopt;
  }
  // The calls to the controller from the `from`-th on.
  std::vector<std::string> calls_since(std::size_t from) const {
    // The recorder keeps the calls of earlier cases, so callers note its size first and pass it as
    // `from`; it must not exceed the present count.
    const auto calls = controller_calls->calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end()};
  }
};

TEST_F(AdblockRefresh, RefreshesWhenStaleOrMissingAndHandsOverTheList) {
  using Calls = std::vector<std::string>;
  // One second past the limit: the first case below, exactly one week old, must still count as
  // fresh.
  const AdblockMeta stale{"v1", kNow - kWeek - 1};
  struct Case {
    const char* name;
    std::optional<AdblockMeta> meta;
    std::optional<std::string> list;
    std::optional<ScriptedReply> reply;  // none: no request may be made
    // The cache stores the tag bare, as v1, while the header carries it in quotes.
    std::optional<std::string> want_if_none_match;
    Calls want_calls;
    std::optional<AdblockMeta> want_meta;
    std::optional<std::string> want_list;
    // Counts kFailed lines alone: an HTTP error produces one, a body that cannot be used does not.
    bool warns = false;
  };
  // In the not-modified case the reply offers the new list under the tag already cached, so the
  // old list must stay and just the fetch time moves to kNow. With no list file the same tag is
  // not sent, because a match would leave nothing to hand over. The four unusable bodies keep both
  // the old list and the stale meta, so a later run asks again, and the old list is still handed
  // over. A fresh list file that is not UTF-8 leads to neither a request nor a controller call.
  const Case cases[] = {
      {"fresh at one week",
       AdblockMeta{"v1", kNow - kWeek},
       kOldList,
       std::nullopt,
       std::nullopt,
       {"set_adblock 2"},
       AdblockMeta{"v1", kNow - kWeek},
       kOldList},
      {"stale a second later, not modified",
       stale,
       kOldList,
       ScriptedReply::gzip(200, kNewList).with_etag("v1"),
       "\"v1\"",
       {"set_adblock 2"},
       AdblockMeta{"v1", kNow},
       kOldList},
      {"a new list",
       stale,
       kOldList,
       ScriptedReply::gzip(200, kNewList).with_etag("v2"),
       "\"v1\"",
       {"set_adblock 3"},
       AdblockMeta{"v2", kNow},
       kNewList},
      {"a new list without a tag",
       stale,
       kOldList,
       ScriptedReply::gzip(200, kNewList),
       "\"v1\"",
       {"set_adblock 3"},
       AdblockMeta{std::nullopt, kNow},
       kNewList},
      {"no list file: no tag sent",
       AdblockMeta{"v1", kNow - 10},
       std::nullopt,
       ScriptedReply::gzip(200, kNewList).with_etag("v1"),
       std::nullopt,
       {"set_adblock 3"},
       AdblockMeta{"v1", kNow},
       kNewList},
      {"nothing cached",
       std::nullopt,
       std::nullopt,
       ScriptedReply::gzip(200, kNewList),
       std::nullopt,
       {"set_adblock 3"},
       AdblockMeta{std::nullopt, kNow},
       kNewList},
      {"not gzip",
       stale,
       kOldList,
       ScriptedReply::text(200, kNewList),
       "\"v1\"",
       {"set_adblock 2"},
       stale,
       kOldList},
      {"gzip of invalid UTF-8",
       stale,
       kOldList,
       gzip_bytes("ads.example\n\xC3\x28\n"),
       "\"v1\"",
       {"set_adblock 2"},
       stale,
       kOldList},
      {"blank lines only",
       stale,
       kOldList,
       ScriptedReply::gzip(200, " \r\n\n\t\u3000\n"),
       "\"v1\"",
       {"set_adblock 2"},
       stale,
       kOldList},
      {"inflates past the limit",
       stale,
       kOldList,
       gzip_bytes(std::string(kAdblockInflateLimit + 1, 'a')),
       "\"v1\"",
       {"set_adblock 2"},
       stale,
       kOldList},
      {"service error",
       stale,
       kOldList,
       ScriptedReply::text(500, "down"),
       "\"v1\"",
       {"set_adblock 2"},
       stale,
       kOldList,
       true},
      {"service error, nothing cached",
       std::nullopt,
       std::nullopt,
       ScriptedReply::text(500, "down"),
       std::nullopt,
       {},
       std::nullopt,
       std::nullopt,
       true},
      {"list file not UTF-8",
       AdblockMeta{"v1", kNow},
       "\xFF\n",
       std::nullopt,
       std::nullopt,
       {},
       AdblockMeta{"v1", kNow},
       "\xFF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one cache directory, so both files are removed before a case writes its own.
    std::filesystem::remove(cache_path(std::string(kAdblockMetaFile)));
    std::filesystem::remove(list_path());
    if (c.meta) {
      cache_meta(*c.meta);
    }
    if (c.list) {
      cache_.write(std::string(kAdblockDomainsFile), *c.list);
    }
    // Cases that expect no request still get a reply, so a request made by mistake is answered and
    // then caught by the count.
    a_->script(std::string(kAdblockPath), {c.reply.value_or(ScriptedReply::text(500, "unused"))});
    // Requests, log lines and controller calls add up over the whole test, so each case compares
    // the growth from here.
    const std::size_t requests_before = requests_to(kAdblockPath);
    const std::size_t warns_before = log_lines(kFailed);
    const std::size_t calls_before = controller_calls->calls().size();
    // A new context for each case, as adblock_pushed would otherwise stay set and hold back the
    // next hand-over.
    auto r = rig(kNow);

    ASSERT_TRUE(finish(refresh_adblock_list(r->ctx)));
    EXPECT_EQ(calls_since(calls_before), c.want_calls);
    EXPECT_EQ(r->ctx->adblock_pushed, !c.want_calls.empty());
    // An assertion that stops the test, because the header check below dereferences the last
    // request.
    ASSERT_EQ(requests_to(kAdblockPath) - requests_before, c.reply ? 1u : 0u);
    if (c.reply) {
      EXPECT_EQ(last_request_to(kAdblockPath)->header("If-None-Match"), c.want_if_none_match);
    }
    EXPECT_EQ(cached_meta(), c.want_meta);
    EXPECT_EQ(list_file(), c.want_list);
    EXPECT_EQ(log_lines(kFailed) - warns_before, c.warns ? 1u : 0u);
    EXPECT_TRUE(r->tap.expect_quiet(0ms));
  }
  // Totals over the table: two cases answer 500, and four end with the three-domain list.
  EXPECT_EQ(log_lines(std::string(kFailed) + "HTTP 500: adblock list HTTP 500"), 2u);
  EXPECT_EQ(log_lines("ad-block list: 3 domains"), 4u);
}

TEST_F(AdblockRefresh, HandsAFreshListOverOnceWithoutTheNetwork) {
  cache_meta({"v1", kNow - 60});
  cache_.write(std::string(kAdblockDomainsFile), kOldList);
  const std::size_t requests_before = requests_to(kAdblockPath);
  auto r = rig(kNow);

  ASSERT_TRUE(finish(refresh_adblock_list(r->ctx)));
  // The second run finds the list already handed over on this context, so it adds no call, no
  // request and no log line.
  ASSERT_TRUE(finish(refresh_adblock_list(r->ctx)));
  EXPECT_EQ(controller_calls->calls(), std::vector<std::string>{"set_adblock 2"});
  EXPECT_EQ(requests_to(kAdblockPath), requests_before);
  EXPECT_EQ(log_lines("ad-block list: 2 domains"), 1u);
}

TEST_F(AdblockRefresh, AFailedListWriteKeepsTheOldMetaSoTheNextRunFetchesAgain) {
  const AdblockMeta stale{"v1", kNow - kWeek - 1};
  cache_meta(stale);
  // A directory in the list's place makes the write of the new list fail.
  std::filesystem::create_directories(list_path());
  a_->script(std::string(kAdblockPath), {ScriptedReply::gzip(200, kNewList).with_etag("v2")});
  const std::size_t requests_before = requests_to(kAdblockPath);
  auto r = rig(kNow);

  ASSERT_TRUE(finish(refresh_adblock_list(r->ctx)));
  // The new list still reaches the controller, from memory.
  EXPECT_EQ(controller_calls->calls(), std::vector<std::string>{"set_adblock 3"});
  // The directory passes for an existing list when the tag is chosen; with nothing at that path no
  // tag would be sent.
  EXPECT_EQ(last_request_to(kAdblockPath)->header("If-None-Match"), "\"v1\"");
  // If the meta moved on to v2 and kNow here, it would describe a list that was never stored and
  // count as fresh.
  EXPECT_EQ(cached_meta(), stale);

  ASSERT_TRUE(finish(refresh_adblock_list(r->ctx)));
  // The meta is still stale, so the second run asks again even though a list was already handed
  // over.
  EXPECT_EQ(requests_to(kAdblockPath) - requests_before, 2u);
  EXPECT_EQ(cached_meta(), stale);
}

TEST_F(AdblockRefresh, ASessionRejectedSignsOutBeforeTheWarning) {
  cache_meta({"v1", kNow - kWeek - 1});
  cache_.write(std::string(kAdblockDomainsFile), kOldList);
  a_->script(std::string(kAdblockPath), {ScriptedReply::text(401, "")});
  // The token matters: the 401 has to end a session for SignedOut to be sent.
  auto r = rig(kNow, "tok-1");

  ASSERT_TRUE(finish(refresh_adblock_list(r->ctx)));
  EXPECT_TRUE(r->tap.expect_events({event::SignedOut{}}, 1s));
  EXPECT_FALSE(r->ctx->api->token());
  // Losing the session does not stop the hand-over of the cached list.
  EXPECT_EQ(controller_calls->calls(), std::vector<std::string>{"set_adblock 2"});
  const auto signed_out = log_line_index("session rejected (401)");
  const auto warned = log_line_index(std::string(kFailed) + "HTTP 401: adblock list HTTP 401");
  // Both lines must be found before their positions in the log can be compared.
  ASSERT_TRUE(signed_out && warned);
  EXPECT_LT(*signed_out, *warned);
}

TEST_F(AdblockRefresh, TwoRefreshesAtOnceMakeOneRequest) {
  a_->script(std::string(kAdblockPath),
             {ScriptedReply::gzip(200, kNewList).with_etag("v2").delay_head(300ms)});
  const std::size_t requests_before = requests_to(kAdblockPath);
  auto r = rig(kNow);

  auto first = spawn_task(*r->ctx, refresh_adblock_list(r->ctx));
  auto second = spawn_task(*r->ctx, refresh_adblock_list(r->ctx));
  // The handles are passed as parameters, not captured, so they live in the coroutine's own frame
  // across both joins.
  ASSERT_TRUE(finish([](async::TaskHandle a, async::TaskHandle b) -> asio::awaitable<void> {
    co_await a.join();
    co_await b.join();
  }(std::move(first), std::move(second))));
  EXPECT_EQ(requests_to(kAdblockPath) - requests_before, 1u);
  EXPECT_EQ(controller_calls->calls(), std::vector<std::string>{"set_adblock 3"});
}

TEST_F(AdblockRefresh, UpdateRoutingOnlyWhileConnectedAndAfterTheList) {
  struct Case {
    const char* name;
    ConnectionPhase phase;
    bool adblock;
    std::vector<std::string> want_calls;
  };
  // The list goes first so that the routing update finds it in place. In the phases other than
  // Connected the command causes no controller call, even with ads blocked.
  const Case cases[] = {
      {"connected, ads blocked",
       ConnectionPhase::Connected,
       true,
       {"set_adblock 2", "update_routing"}},
      {"connected, ads allowed", ConnectionPhase::Connected, false, {"update_routing"}},
      {"connecting", ConnectionPhase::Connecting, true, {}},
      {"idle", ConnectionPhase::Idle, true, {}},
  };
  // Sixty seconds old and therefore fresh, so the calls depend on the phase and the adblock flag,
  // not on a download.
  cache_meta({"v1", kNow - 60});
  cache_.write(std::string(kAdblockDomainsFile), kOldList);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t calls_before = controller_calls->calls().size();
    auto r = rig(kNow);
    // The phase is set by hand; no tunnel is brought up in this test.
    r->ctx->phase.store(c.phase);
    engine::RoutingSpec spec;
    spec.adblock = c.adblock;

    handle_command(r->ctx, command::UpdateRouting{spec});
    // An io_context that has run out of work stays stopped, and without the restart run_for would
    // return at once in the later cases.
    io.restart();
    io.run_for(5s);  // ends early: the task is all the io_context has
    EXPECT_EQ(calls_since(calls_before), c.want_calls);
    EXPECT_TRUE(r->tap.expect_quiet(0ms));
  }
}

TEST_F(AdblockRefresh, AConnectHandsTheListOverBeforeTheTunnelStarts) {
  struct Case {
    const char* name;
    bool adblock;
    std::vector<std::string> want_calls;
  };
  const Case cases[] = {
      {"ads blocked", true, {"prepare", "set_adblock 2", "connect node-a"}},
      {"ads allowed", false, {"prepare", "connect node-a"}},
  };
  cache_meta({"v1", kNow - 60});
  cache_.write(std::string(kAdblockDomainsFile), kOldList);
  const std::string record =
      R"({"servers":[{"hostname":"node-a","vless_config":{"public_key":"pk","short_id":"0a",)"
      R"("sni":"www.example.com"}}],"vless_uuid":"0b3c1f7e-0000-4000-8000-00000000c0de",)"
      R"("country":"DE"})";
  // One scripted record serves both connects; its hostname is what appears in "connect node-a".
  a_->script("/v1/connect", {ScriptedReply::ok(record)});
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t calls_before = controller_calls->calls().size();
    engine::RoutingSpec spec;
    spec.adblock = c.adblock;

    send(command::Connect{{"DE"}, spec});
    // Skips other events until the tunnel reports Connected, by which time the calls under test
    // have been made.
    ASSERT_TRUE(tap.next(10s, [](const BackendEvent& e) {
      const auto* state = std::get_if<event::ConnectionState>(&e);
      return state && std::holds_alternative<connection::Connected>(state->update);
    }));
    std::vector<std::string> calls;
    for (auto& call : calls_since(calls_before)) {
      // The Disconnect sent at the end of one case may be carried out after the next has taken its
      // count, so these calls are left out and the order of the others is compared.
      if (call != "disconnect" && call != "subscribe") {
        calls.push_back(std::move(call));
      }
    }
    EXPECT_EQ(calls, c.want_calls);
    send(command::Disconnect{});
  }
}

}  // namespace
}  // namespace qn::backend
