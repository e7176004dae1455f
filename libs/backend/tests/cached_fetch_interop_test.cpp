/*
 * Checks when a fetch may answer from its cache file: a good reply is returned and written, an
 * unreachable service falls back to the file, and an HTTP error or malformed reply is returned as
 * an error with the file left alone. Each profile case sets up the file, the scripted reply and a
 * client, fetches once, then reads the file back. The countries test runs the same rule through an
 * offline and an online client that share one cache directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "backend/cached_fetch.hpp"
#include "store/cache.hpp"
#include "support/backend_harness.hpp"

namespace qn::backend {
namespace {

using qn::test::ScriptedReply;
using test::kProfilePath;

// Its id, 7, differs from the 3 of the fresh reply, so the id alone tells which source answered.
constexpr const char* kCachedProfile = R"({"id":7,"email":"cached@example.com"})";

class CachedFetch : public qn::test::TwoApiServers {
 protected:
  std::shared_ptr<api::ApiClient> client(bool reachable) const {
    std::vector<std::string> urls = {a_->base_url(), b_->base_url()};
    if (!reachable) {
      // Both addresses are replaced, since one working server would be enough for an answer.
      urls = {test::unreachable_base_url(), test::unreachable_base_url()};
    }
    api::ApiClientOptions options;
    options.ca_file = certs_->ca_file();
    return std::make_shared<api::ApiClient>(urls, "0.4.9", std::move(options));
  }
  qn::test::TempDir cache_;
};

TEST_F(CachedFetch, TheCacheStandsInOnlyForAnUnreachableService) {
  struct Case {
    const char* name;
    bool reachable;
    ScriptedReply reply;
    bool cached_before;
    std::optional<std::int64_t> want_id;       // none: an error
    // Read only when want_id is empty: 0 for an HTTP error status, 1 for an unreachable service, 2
    // for a reply that does not parse.
    std::size_t want_error_kind;               // ApiError's index when an error
    std::optional<std::int64_t> cached_after;  // the id in profile.json
  };
  const Case cases[] = {
      {"fresh reply is written", true, ScriptedReply::ok(R"({"id":3})"), true, 3, 0, 3},
      {"unreachable reads the cache", false, ScriptedReply::ok("{}"), true, 7, 0, 7},
      {"unreachable without a cache", false, ScriptedReply::ok("{}"), false, std::nullopt, 1,
       std::nullopt},
      {"500 never reads the cache", true, ScriptedReply::text(500, R"({"ok":false,"error":"x"})"),
       true, std::nullopt, 0, 7},
      {"bad response never reads the cache", true, ScriptedReply::ok(R"({"id":"seven"})"), true,
       std::nullopt, 2, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = cache_.path() / "profile.json";
    // The cache directory lasts for all cases, so a file written by an earlier one must go first.
    std::filesystem::remove(path);
    if (c.cached_before) {
      cache_.write("profile.json", kCachedProfile);
    }
    a_->script(kProfilePath, {c.reply});
    auto api = client(c.reachable);
    const AccountFiles files(api, std::make_shared<const std::filesystem::path>(cache_.path()));
    const auto user = fetch_profile(*api, files);
    if (c.want_id) {
      ASSERT_TRUE(user) << user.error().display();
      EXPECT_EQ(user->id, *c.want_id);
    } else {
      ASSERT_FALSE(user);
      EXPECT_EQ(user.error().index(), c.want_error_kind) << user.error().display();
    }
    const auto after = store::read_cache<api::User>(cache_.path(), "profile.json");
    // For example, the 500 case must still find id 7 here: the error neither overwrote nor removed
    // the cached profile.
    EXPECT_EQ(after ? std::optional(after->id) : std::nullopt, c.cached_after);
  }
}

TEST_F(CachedFetch, CountriesShareTheRule) {
  cache_.write("countries.json", R"({"countries":[{"country":"DE"}],"default_country":"DE"})");
  auto offline = client(false);
  const auto cached = fetch_countries(*offline, cache_.path());
  ASSERT_TRUE(cached) << cached.error().display();
  ASSERT_EQ(cached->countries.size(), 1u);
  EXPECT_EQ(cached->countries[0].country, "DE");
  EXPECT_EQ(cached->default_country, "DE");

  a_->script("/v1/countries", {ScriptedReply::ok(R"({"countries":[{"country":"NL"}]})")});
  auto online = client(true);
  const auto fresh = fetch_countries(*online, cache_.path());
  ASSERT_TRUE(fresh) << fresh.error().display();
  // The offline client can only read the file, so equality with the fresh reply shows that the
  // online fetch replaced the old DE list.
  const auto reread = fetch_countries(*offline, cache_.path());
  ASSERT_TRUE(reread) << reread.error().display();
  EXPECT_EQ(*reread, *fresh);
}

}  // namespace
}  // namespace qn::backend
