// Which base URL a call tries first, and how an answer moves the preference.

#include "api/host_state.hpp"

#include <gtest/gtest.h>

#include "api/client.hpp"

namespace qn::api {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Checks how base URLs are cleaned up, and how a host list with one remembered preference decides
// the order of tries. An answer goes through update_preference, which sets, keeps or clears the
// preferred index and its start time; host_order then turns that state and the current time into a
// list of indexes. Index 0 is the primary, and time is passed in, so no test has to wait.
TEST(NormalizeBaseUrls, TrailingSlashesEmptiesAndRepeatsGo) {
  struct Case {
    const char* name;
    std::vector<std::string> in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"the list of the road",
       {"https://a/api//", "https://a/api", "", "/", "https://b/api"},
       {"https://a/api", "https://b/api"}},
      {"order kept, backup first",
       {"https://b/api", "https://a/api/"},
       {"https://b/api", "https://a/api"}},
      {"white space is no slash",
       {"https://a/api ", "https://a/api"},
       {"https://a/api ", "https://a/api"}},
      {"case is compared exactly",
       {"https://A/api", "https://a/api"},
       {"https://A/api", "https://a/api"}},
      {"nothing left", {"", "/", "///"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_base_urls(c.in), c.want);
  }
}

TEST(ApiClientDeathTest, NoBaseUrlLeftEndsTheProcess) {
  // This style runs the test binary afresh for the dying child, so the child does not depend on
  // threads that a plain fork would lose.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ApiClient({"", "/"}, "0.4.9"), "ApiClient needs at least one base URL");
}

TEST(HostOrder, PreferenceWindow) {
  const MonoTime t0{seconds(10'000)};
  HostState hosts{{"https://p/api", "https://b/api"}, 0, std::nullopt};
  EXPECT_EQ(host_order(hosts, t0), (std::vector<std::size_t>{0, 1}));

  update_preference(hosts, 1, t0);
  struct Case {
    const char* name;
    MonoTime now;
    std::vector<std::size_t> want;
  };
  // The window is half open: 599.9 s still puts the backup first, exactly 600 s does not. A clock
  // 5 s behind gives a negative age, which counts as inside the window. That row comes after the
  // expired one on the same state, so host_order must not clear the preference itself.
  const Case cases[] = {
      {"at once", t0, {1, 0}},
      {"599.9 s later", t0 + milliseconds(599'900), {1, 0}},
      {"600 s later", t0 + seconds(600), {0, 1}},
      {"clock behind", t0 - seconds(5), {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_order(hosts, c.now), c.want);
  }
}

TEST(HostOrder, PreferredBackupMovesToTheFrontOthersKeepTheirOrder) {
  const MonoTime t0{seconds(100)};
  HostState hosts{{"p", "b1", "b2", "b3"}, 0, std::nullopt};
  update_preference(hosts, 2, t0);
  // Index 2 is moved, not swapped with 0; a swap would give {2, 1, 0, 3} and change the order of
  // the others.
  EXPECT_EQ(host_order(hosts, t0), (std::vector<std::size_t>{2, 0, 1, 3}));
}

TEST(UpdatePreference, Steps) {
  const MonoTime t0{seconds(1'000)};
  struct Case {
    const char* name;
    std::optional<std::size_t> preferred;  // preferred since t0
    std::size_t answered;
    MonoTime now;
    std::optional<std::size_t> want_preferred;
    std::optional<MonoTime> want_since;
  };
  // Repeated answers from the same backup do not extend the window: at 599.9 s the start stays t0,
  // so the primary gets its turn again at 600 s. An answer at or after 600 s starts a new window,
  // and a different backup starts one at once.
  const Case cases[] = {
      {"backup answers, none before", std::nullopt, 1, t0, 1, t0},
      {"primary answers: cleared", 1, 0, t0 + seconds(5), std::nullopt, std::nullopt},
      {"same backup within the window: unchanged", 1, 1, t0 + milliseconds(599'900), 1, t0},
      {"same backup after the window: restarted", 1, 1, t0 + seconds(600), 1, t0 + seconds(600)},
      {"same backup, clock behind: unchanged", 1, 1, t0 - seconds(1), 1, t0},
      {"another backup: that one from now", 1, 2, t0 + seconds(3), 2, t0 + seconds(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostState hosts{{"p", "b1", "b2"}, 0, std::nullopt};
    // The earlier preference is written straight into the state, so each row tests a single
    // update.
    if (c.preferred) {
      hosts.preferred = *c.preferred;
      hosts.preferred_since = t0;
    }
    update_preference(hosts, c.answered, c.now);
    EXPECT_EQ(hosts.preferred_since, c.want_since);
    // With no start time there is no preference, so the index is left unchecked.
    if (c.want_preferred) {
      EXPECT_EQ(hosts.preferred, *c.want_preferred);
    }
  }
}

}  // namespace
}  // namespace qn::api
