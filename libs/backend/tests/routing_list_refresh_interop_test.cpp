/*
 * Runs a routing list refresh against a scripted API server and a cache directory, and checks what
 * it leaves behind: events for the GUI, requests, the cache file and log lines. A table of cases
 * seeds the cache, scripts a reply, runs the task to its end and compares all four. The remaining
 * tests cover a rejected session, a cache file that cannot be written, and the path through the
 * command handler. The server and the log outlast a single case, so the table counts requests and
 * warnings as differences from a number taken just before the run.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "backend/command_loop.hpp"
#include "backend/routing_list_refresh.hpp"
#include "store/cache.hpp"
#include "support/list_refresh_rig.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
using api::RoutingListCache;
using api::RoutingRule;
using qn::test::ScriptedReply;
using test::kNow;
using test::kWeek;
using Rules = std::vector<RoutingRule>;

constexpr std::string_view kRulesPath = "/v1/routing/rules";

// These rules differ from both lists the server sends, so an event or a file shows whether its
// content came from the cache or from the service.
const Rules kCachedRules = {{"domain_suffix", "ya.ru"}, {"ip_cidr", "5.5.5.0/24"}};
// What kTwoLists yields for "ru". The reply writes the slug as "RU", so the match has to ignore
// case.
const Rules kRuRules = {{"domain_suffix", "vk.com"}};
const Rules kDeRules = {{"domain_suffix", "web.de"}, {"ip_cidr", "6.6.6.6"}};

// Lists for RU (written "RU") and for de.
const std::string kTwoLists =
    R"({"lists":[{"slug":"RU","rules":[{"type":"domain_suffix","value":"vk.com"}]},)"
    R"({"slug":"de","rules":[{"type":"domain_suffix","value":"web.de"},)"
    R"({"type":"ip_cidr","value":"6.6.6.6"}]}]})";

class RoutingListRefresh : public test::ListRefreshTest {
 protected:
  void cache_list(const RoutingListCache& record) {
    store::write_cache(cache_.path(), kRoutingListFile, record);
  }
  // Reads back through the store, so the tests compare the parsed record, fetch time included, and
  // not the bytes of the file.
  std::optional<RoutingListCache> cached_list() const {
    return store::read_cache<RoutingListCache>(cache_.path(), kRoutingListFile);
  }
};

// A readable cached list is sent first whatever its slug or age; the service is asked afterwards
// if the record is a week old, the refresh is forced or the slug differs. An answer replaces the
// record under the slug asked for, with kNow as its time.
TEST_F(RoutingListRefresh, CacheFirstThenTheServiceWhenStaleForcedOrAnotherSlug) {
  struct Case {
    const char* name;
    std::optional<RoutingListCache> cache;
    std::string slug;
    bool force;
    std::optional<ScriptedReply> reply;  // none: no request may be made
    std::vector<BackendEvent> want_events;
    std::optional<RoutingListCache> want_file;
    // It stands last and has a default, so the rows that leave it out get a null pointer.
    const char* cache_text = nullptr;  // written in place of `cache`
  };
  // One day old and so well within the week: a row that starts from this record makes a request
  // because of the force flag or the other slug, not because of age.
  const RoutingListCache ru_day_old{"ru", kNow - 86'400, kCachedRules};
  // The first two rows fix the limit: an age of kWeek - 1 is fresh, an age of kWeek is stale. A
  // time of kNow + 999 gives a negative age, which is below the limit too. A 404 counts as an
  // answer and is stored as an empty list for "fr", just like a reply without that slug, while a
  // 500 leaves the old "ru" record in place.
  const Case cases[] = {
      {"fresh cache, same slug",
       RoutingListCache{"ru", kNow - kWeek + 1, kCachedRules},
       "ru",
       false,
       std::nullopt,
       {event::RoutingList{"ru", kCachedRules}},
       RoutingListCache{"ru", kNow - kWeek + 1, kCachedRules}},
      {"stale at one week",
       RoutingListCache{"ru", kNow - kWeek, kCachedRules},
       "ru",
       false,
       ScriptedReply::ok(kTwoLists),
       {event::RoutingList{"ru", kCachedRules}, event::RoutingList{"ru", kRuRules}},
       RoutingListCache{"ru", kNow, kRuRules}},
      {"forced",
       ru_day_old,
       "ru",
       true,
       ScriptedReply::ok(kTwoLists),
       {event::RoutingList{"ru", kCachedRules}, event::RoutingList{"ru", kRuRules}},
       RoutingListCache{"ru", kNow, kRuRules}},
      {"fetched in the future counts as fresh",
       RoutingListCache{"ru", kNow + 999, kCachedRules},
       "ru",
       false,
       std::nullopt,
       {event::RoutingList{"ru", kCachedRules}},
       RoutingListCache{"ru", kNow + 999, kCachedRules}},
      {"another slug",
       ru_day_old,
       "de",
       false,
       ScriptedReply::ok(kTwoLists),
       {event::RoutingList{"ru", kCachedRules}, event::RoutingList{"de", kDeRules}},
       RoutingListCache{"de", kNow, kDeRules}},
      {"no list for the slug",
       ru_day_old,
       "fr",
       false,
       ScriptedReply::ok(kTwoLists),
       {event::RoutingList{"ru", kCachedRules}, event::RoutingList{"fr", {}}},
       RoutingListCache{"fr", kNow, {}}},
      {"404 stores the slug empty",
       ru_day_old,
       "fr",
       false,
       ScriptedReply::text(404, R"({"ok":false,"error":"no such list"})"),
       {event::RoutingList{"ru", kCachedRules}, event::RoutingList{"fr", {}}},
       RoutingListCache{"fr", kNow, {}}},
      {"500 keeps the cache",
       ru_day_old,
       "fr",
       false,
       ScriptedReply::text(500, R"({"ok":false,"error":"down"})"),
       {event::RoutingList{"ru", kCachedRules}},
       ru_day_old},
      {"no cache",
       std::nullopt,
       "ru",
       false,
       ScriptedReply::ok(kTwoLists),
       {event::RoutingList{"ru", kRuRules}},
       RoutingListCache{"ru", kNow, kRuRules}},
      {"unreadable cache counts as none",
       std::nullopt,
       "de",
       false,
       ScriptedReply::ok(kTwoLists),
       {event::RoutingList{"de", kDeRules}},
       RoutingListCache{"de", kNow, kDeRules},
       R"({"slug":"ru","rules":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file left by the row before would otherwise serve as the cache of a row that needs none.
    std::filesystem::remove(cache_path(std::string(kRoutingListFile)));
    if (c.cache) {
      cache_list(*c.cache);
    } else if (c.cache_text) {
      // This text is well-formed JSON but lacks the fetch time, so it cannot become a record and
      // no cached list is sent.
      cache_.write(std::string(kRoutingListFile), c.cache_text);
    }
    // Rows that expect no request get a good reply as well, so a stray request would complete and
    // show up in the count below.
    a_->script(std::string(kRulesPath), {c.reply.value_or(ScriptedReply::ok(kTwoLists))});
    const std::size_t requests_before = requests_to(kRulesPath);
    const std::size_t warns_before = log_lines("routing list refresh failed for");
    auto r = rig(kNow);

    ASSERT_TRUE(finish(refresh_routing_list(r->ctx, c.slug, c.force)));
    EXPECT_TRUE(r->tap.expect_events(c.want_events, 1s));
    // The task has already ended, so there is nothing to wait for: an event beyond the wanted ones
    // would be here by now.
    EXPECT_TRUE(r->tap.expect_quiet(0ms));
    EXPECT_EQ(requests_to(kRulesPath) - requests_before, c.reply ? 1u : 0u);
    EXPECT_EQ(cached_list(), c.want_file);
    // The 404 row must not warn, as its reply is taken as an empty list.
    const bool fails = c.reply && c.reply->status == 500;
    EXPECT_EQ(log_lines("routing list refresh failed for") - warns_before, fails ? 1u : 0u);
  }
  // The last row asked for "de", so its request is the latest one.
  EXPECT_EQ(last_request_to(kRulesPath)->target, "/api/v1/routing/rules?list=de");
  EXPECT_EQ(log_lines("routing list refresh failed for fr: HTTP 500: down"), 1u);
  // Two rows fetch "de", "another slug" and "unreadable cache", and kDeRules holds two rules.
  EXPECT_EQ(log_lines("routing list for de: 2 rules"), 2u);
}

// A 401 reply ends the session before the refresh reports its own failure. The record is exactly
// one week old, so the request is made without force.
TEST_F(RoutingListRefresh, ASessionRejectedSignsOutBeforeTheWarning) {
  cache_list({"ru", kNow - kWeek, kCachedRules});
  a_->script(std::string(kRulesPath),
             {ScriptedReply::text(401, R"({"ok":false,"error":"Unauthorized"})")});
  auto r = rig(kNow, "tok-1");

  ASSERT_TRUE(finish(refresh_routing_list(r->ctx, "ru", false)));
  EXPECT_TRUE(
      r->tap.expect_events({event::RoutingList{"ru", kCachedRules}, event::SignedOut{}}, 1s));
  EXPECT_TRUE(r->tap.expect_quiet(0ms));
  EXPECT_FALSE(r->ctx->api->token());
  const auto signed_out = log_line_index("session rejected (401)");
  const auto warned = log_line_index("routing list refresh failed for ru: HTTP 401: Unauthorized");
  ASSERT_TRUE(signed_out && warned);
  // Both lines must exist before their places can be compared, hence the ASSERT above.
  EXPECT_LT(*signed_out, *warned);
  // Signing out leaves the routing list alone, and the old fetch time stays, so the record is
  // still stale for the next refresh.
  EXPECT_EQ(cached_list(), (RoutingListCache{"ru", kNow - kWeek, kCachedRules}));
}

TEST_F(RoutingListRefresh, AFailedWriteStillReachesTheGui) {
  // A directory in the file's place can be neither read as a record nor replaced by a file: the
  // run starts as if there were no cache, and its write fails.
  std::filesystem::create_directories(cache_path(std::string(kRoutingListFile)));
  a_->script(std::string(kRulesPath), {ScriptedReply::ok(kTwoLists)});
  auto r = rig(kNow);

  ASSERT_TRUE(finish(refresh_routing_list(r->ctx, "de", false)));
  EXPECT_TRUE(r->tap.expect_events({event::RoutingList{"de", kDeRules}}, 1s));
  EXPECT_EQ(log_lines("cache write routing_list.json failed"), 1u);
}

TEST_F(RoutingListRefresh, TheCommandLowersTheSlug) {
  a_->script(std::string(kRulesPath), {ScriptedReply::ok(kTwoLists)});
  auto r = rig(kNow);

  handle_command(r->ctx, command::RefreshRoutingList{"DE\u00C4", false});
  io.run_for(5s);  // ends early: the task is all the io_context has
  // No list in the reply has this slug, so the event carries no rules.
  EXPECT_TRUE(r->tap.expect_events({event::RoutingList{"de\u00C4", {}}}, 1s));
  EXPECT_EQ(last_request_to(kRulesPath)->target, "/api/v1/routing/rules?list=de%C3%84");
}

}  // namespace
}  // namespace qn::backend
