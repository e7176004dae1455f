/*
 * Checks where the config file and the data, cache and runtime directories end up for a given
 * environment. The bases are tried in order: an absolute XDG variable, HOME, the home directory in
 * the user database, and last the temporary directory. Most cases pass a map in place of the real
 * environment, but the last step depends on the uid of the process and so runs in a child.
 */
#include "store/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "tests/fixtures/process.hpp"

namespace qn::store {
namespace {

using Vars = qn::MapEnvironment::Vars;

TEST(Paths, FromTheEnvironment) {
  struct Case {
    const char* name;
    Vars vars;
    const char* config;
    const char* data;
    const char* cache;
    const char* runtime;
  };
  // The runtime directory has no default under HOME of its own. Without an absolute
  // XDG_RUNTIME_DIR it goes inside the cache directory, wherever that is: XDG_CACHE_HOME=/c gives
  // /c/Quorvanet/quorvanet.
  const Case cases[] = {
      {"home only",
       {{"HOME", "/home/u"}},
       "/home/u/.config/Quorvanet/config.toml",
       "/home/u/.local/share/Quorvanet",
       "/home/u/.cache/Quorvanet",
       "/home/u/.cache/Quorvanet/quorvanet"},
      {"absolute XDG bases",
       {{"HOME", "/home/u"},
        {"XDG_CONFIG_HOME", "/x/conf"},
        {"XDG_DATA_HOME", "/x/data"},
        {"XDG_CACHE_HOME", "/x/cache"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       "/x/conf/Quorvanet/config.toml",
       "/x/data/Quorvanet",
       "/x/cache/Quorvanet",
       "/run/user/1000/quorvanet"},
      {"relative and empty XDG values are ignored",
       {{"HOME", "/home/u"},
        {"XDG_CONFIG_HOME", "conf"},
        {"XDG_DATA_HOME", ""},
        {"XDG_CACHE_HOME", "./cache"},
        {"XDG_RUNTIME_DIR", "run/user/1000"}},
       "/home/u/.config/Quorvanet/config.toml",
       "/home/u/.local/share/Quorvanet",
       "/home/u/.cache/Quorvanet",
       "/home/u/.cache/Quorvanet/quorvanet"},
      {"empty runtime dir falls back to the cache directory",
       {{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_RUNTIME_DIR", ""}},
       "/home/u/.config/Quorvanet/config.toml",
       "/home/u/.local/share/Quorvanet",
       "/c/Quorvanet",
       "/c/Quorvanet/quorvanet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qn::MapEnvironment env(c.vars);
    EXPECT_EQ(config_path(env), c.config);
    EXPECT_EQ(data_dir(env), c.data);
    EXPECT_EQ(cache_dir(env), c.cache);
    EXPECT_EQ(runtime_dir(env), c.runtime);
  }
}

TEST(Paths, EmptyHomeTakesTheUserDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') {
    GTEST_SKIP() << "this user has no home directory in the user database";
  }
  // TMPDIR is set so that skipping the user database would show as a path under /never.
  const qn::MapEnvironment env(Vars{{"HOME", ""}, {"TMPDIR", "/never"}});
  EXPECT_EQ(cache_dir(env), std::filesystem::path(entry->pw_dir) / ".cache" / "Quorvanet");
}

// A user without a passwd entry and with an empty HOME has no home at all; only
// another process can be that user.
TEST(Paths, WithoutAnyHomeTheTemporaryDirectoryServes) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a child as a user without a passwd entry";
  }
  // With an entry, the child could find a home in the user database and would not get as far as
  // TMPDIR.
  if (::getpwuid(54321) != nullptr) {
    GTEST_SKIP() << "uid 54321 has a passwd entry here";
  }
  struct Case {
    const char* name;
    std::vector<std::string> vars;
    std::string want;  // config_path, data_dir, cache_dir, runtime_dir
  };
  // Unset and empty differ for TMPDIR: unset gives /tmp, while empty is taken as it is and leaves
  // relative paths. The relative XDG_CACHE_HOME is passed over here as well.
  const Case cases[] = {
      {"TMPDIR set",
       {"TMPDIR=/var/tmp/x", "XDG_CACHE_HOME=rel"},
       "/var/tmp/x/Quorvanet/config.toml\n/var/tmp/x/Quorvanet\n/var/tmp/x/Quorvanet\n"
       "/var/tmp/x/Quorvanet/quorvanet\n"},
      {"TMPDIR unset",
       {},
       "/tmp/Quorvanet/config.toml\n/tmp/Quorvanet\n/tmp/Quorvanet\n/tmp/Quorvanet/quorvanet\n"},
      {"TMPDIR empty",
       {"TMPDIR="},
       "Quorvanet/config.toml\nQuorvanet\nQuorvanet\nQuorvanet/quorvanet\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: setpriv changes the user and then runs env, which takes its assignments
    // before the program name. "env -i" starts from nothing, so no HOME, TMPDIR or XDG value of
    // the test run reaches the child.
    std::vector<std::string> argv{
        "setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "env", "-i", "HOME="};
    argv.insert(argv.end(), c.vars.begin(), c.vars.end());
    argv.insert(argv.end(), {QN_TEST_CHILD, "paths"});
    const auto result = qn::test::run(argv);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, c.want);
  }
}

}  // namespace
}  // namespace qn::store
