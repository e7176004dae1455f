/*
 * Checks the settings record as text, as a file and in memory. The file tests point a
 * MapEnvironment at a temporary directory, so the user's own settings are not touched, and a log
 * capture shows which outcomes warn and which stay silent. full_config() and kFullText are the
 * same record in two forms and must be changed together: the golden, save and failed-save tests
 * rely on their agreement.
 */
#include "store/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/log_capture.hpp"
#include "store/routing_settings.hpp"
#include "tests/fixtures/fifo.hpp"
#include "tests/fixtures/process.hpp"

namespace quorvanet::store {
namespace {

namespace fs = std::filesystem;
using Vars = qn::MapEnvironment::Vars;

constexpr std::string_view kTarget = "quorvanet::store";

// Each field differs from its default except recent_countries, which stays empty, so a field lost
// in writing or reading shows up as a difference.
Config full_config() {
  Config c;
  c.token = "tok-8f3a";
  c.email = "user@example.org";
  c.selected_country = "nl";
  c.home_country = "de";
  c.bypass_enabled = false;
  c.adblock = true;
  c.use_service = false;
  c.custom_domains = {"example.com", "intranet.local"};
  c.custom_cidrs = {"10.0.0.0/8"};
  c.language = "ru";
  // 640.5 has an exact float value, and 960 shows that a whole number is still written with a
  // decimal point, as 960.0.
  c.window = WindowSize{960, 640.5};
  c.device_id = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0";
  return c;
}

// The list layout is part of the format: an empty list is [], one item stays on the line of its
// key, and two or more get a line each, indented by four spaces and ended by a comma.
constexpr std::string_view kFullText =
    "token = \"tok-8f3a\"\n"
    "email = \"user@example.org\"\n"
    "selected_country = \"nl\"\n"
    "home_country = \"de\"\n"
    "bypass_enabled = false\n"
    "adblock = true\n"
    "use_service = false\n"
    "custom_domains = [\n"
    "    \"example.com\",\n"
    "    \"intranet.local\",\n"
    "]\n"
    "custom_cidrs = [\"10.0.0.0/8\"]\n"
    "language = \"ru\"\n"
    "window = [\n"
    "    960.0,\n"
    "    640.5,\n"
    "]\n"
    "recent_countries = []\n"
    "device_id = \"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0\"\n";

// The three switches and the three lists are written even at their defaults; optional fields
// without a value leave no line.
constexpr std::string_view kDefaultText =
    "bypass_enabled = true\n"
    "adblock = false\n"
    "use_service = true\n"
    "custom_domains = []\n"
    "custom_cidrs = []\n"
    "recent_countries = []\n";

// A configuration directory of its own, seen through an environment view.
class ConfigDir {
 public:
  // dir_ must stay declared before env_, since its path is read while env_ is being initialised.
  // HOME names a directory that does not exist, so a path wrongly built from it would not find the
  // file.
  ConfigDir() : env_(Vars{{"HOME", "/nonexistent"}, {"XDG_CONFIG_HOME", dir_.path().string()}}) {}
  const qn::Environment& env() const { return env_; }
  fs::path file() const { return dir_.path() / "Quorvanet" / "config.toml"; }
  fs::path base() const { return dir_.path(); }
  // The Quorvanet directory is made here and not in the constructor, so a test can check that
  // loading alone creates nothing.
  void write(std::string_view text) const {
    fs::create_directories(file().parent_path());
    dir_.write("Quorvanet/config.toml", std::string(text));
  }

 private:
  qn::test::TempDir dir_;
  qn::MapEnvironment env_;
};

// Both directions are compared with fixed text; a round trip alone would miss a mistake that the
// writer and the reader share.
TEST(ConfigFile, GoldenFilesByteForByteAndBack) {
  EXPECT_EQ(config_text(full_config()), kFullText);
  EXPECT_EQ(config_text(Config{}), kDefaultText);
  EXPECT_EQ(parse_config(kFullText).value(), full_config());
  EXPECT_EQ(parse_config(kDefaultText).value(), Config{});
  // Only present values get a line; an absent window has none.
  Config partial;
  partial.language = "de";
  partial.recent_countries = {"de"};
  EXPECT_EQ(config_text(partial),
            "bypass_enabled = true\nadblock = false\nuse_service = true\ncustom_domains = []\n"
            "custom_cidrs = []\nlanguage = \"de\"\nrecent_countries = [\"de\"]\n");
  EXPECT_EQ(parse_config(config_text(partial)).value(), partial);
}

TEST(ConfigFile, SaveThenLoadThroughTheConfigDirectory) {
  ConfigDir dir;
  qn::log::Capture capture;
  EXPECT_EQ(Config::load(dir.env()), Config{});  // no file: defaults, nothing made
  EXPECT_FALSE(fs::exists(dir.file().parent_path()));
  full_config().save(dir.env());
  EXPECT_EQ(qn::test::run({"cat", dir.file().string()}).output, kFullText);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file().c_str(), &st), 0);
  // The file holds the session token, so neither the group nor others may have any access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Config::load(dir.env()), full_config());
  EXPECT_TRUE(capture.lines().empty());  // the token never reaches a log line anyway
}

TEST(ConfigFile, FilesThatGiveTheDefaults) {
  struct Case {
    const char* name;
    std::string text;
    std::string warning;  // empty: silent
  };
  // In several rejected cases only one key is wrong. The first of them has a good e-mail before
  // the bad adblock, and the result must still equal Config{}: a file is taken whole or not at
  // all. The last two rows give only the start of the warning, because the rest is toml++'s own
  // wording. The byte \xe9 opens a three-byte UTF-8 sequence that the quote after it breaks off.
  const Case cases[] = {
      {"empty", "", ""},
      {"not UTF-8", "email = \"caf\xe9\"\n", ""},
      {"a string for a boolean", "email = \"a@b.c\"\nadblock = \"yes\"\n",
       "config.toml unreadable, using defaults: invalid type: string \"yes\", expected a "
       "boolean for key `adblock`"},
      {"one number for the window", "window = [800]\n",
       "config.toml unreadable, using defaults: invalid length 1, expected a tuple of size 2 "
       "for key `window`"},
      {"a number in a list", "custom_domains = [\"a.com\", 5]\n",
       "config.toml unreadable, using defaults: invalid type: integer `5`, expected a string for "
       "key `custom_domains`"},
      {"a table for a text", "[token]\nx = 1\n",
       "config.toml unreadable, using defaults: invalid type: map, expected a string for key "
       "`token`"},
      {"a duplicate key", "adblock = true\nadblock = true\n",
       "config.toml unreadable, using defaults: "},
      {"a syntax error", "adblock = \n", "config.toml unreadable, using defaults: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigDir dir;
    dir.write(c.text);
    qn::log::Capture capture;
    EXPECT_EQ(Config::load(dir.env()), Config{});
    const auto lines = capture.lines();
    if (c.warning.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      // This has to stop the test on failure, since the next checks use lines[0].
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(capture.contains(kTarget, c.warning)) << lines[0];
      EXPECT_NE(lines[0].find(" WARN  quorvanet::store: "), std::string::npos) << lines[0];
    }
  }
}

TEST(ConfigFile, ADirectoryOrAFifoInPlaceOfTheFileIsSilent) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "directory");
    ConfigDir dir;
    if (fifo) {
      fs::create_directories(dir.file().parent_path());
      ASSERT_TRUE(qn::test::make_fifo(dir.file()));
    } else {
      fs::create_directories(dir.file());
    }
    qn::log::Capture capture;
    // An ordinary open of a FIFO for reading blocks until someone opens it for writing, which
    // would hang the client at start. The load therefore runs under a helper that tells whether it
    // finished by itself.
    EXPECT_TRUE(qn::test::done_at_once(dir.file(), [&] {
      EXPECT_EQ(Config::load(dir.env()), Config{});
    })) << "the load waited for a writer";
    EXPECT_TRUE(capture.lines().empty());
  }
}

TEST(ConfigFile, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    Config want;
  };
  Config window;
  window.window = WindowSize{800, 600};
  Config de;
  de.language = "de";
  // Whole records are compared, so a key that should be skipped but sets something also fails:
  // "Token" must leave token without a value. A window with too many numbers is accepted, although
  // one with too few rejects the file.
  const Case cases[] = {
      {"integers for the window", "window = [800, 600]\n", window},
      {"a third number is ignored", "window = [800.0, 600, 1]\n", window},
      {"a byte-order mark", "\xef\xbb\xbfwindow = [800, 600]\n", window},
      {"unknown keys, a capitalised one and a sub-table are skipped",
       "Token = \"x\"\nlanguage = 'de'\nother = [1, \"a\"]\n[section]\nkey = 1\n", de},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_config(c.text);
    ASSERT_TRUE(read.has_value()) << read.error().full();
    EXPECT_EQ(*read, c.want);
  }
}

TEST(ConfigFile, TextsAndFloatsReadBackEqual) {
  // Built byte by byte because it starts with a zero byte, which would end a C string literal at
  // once.
  std::string every_control;
  for (int c = 0; c < 0x20; ++c) {
    every_control.push_back(static_cast<char>(c));
  }
  every_control += "\x7f \"quoted\" back\\slash caf\xc3\xa9";
  Config c;
  c.token = every_control;
  c.custom_domains = {every_control, ""};
  const std::string text = config_text(c);
  // No control byte breaks a line: ten lines, as for plain texts.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10) << text;
  EXPECT_NE(text.find("\\u0000\\u0001"), std::string::npos) << text;
  EXPECT_NE(text.find("\t"), std::string::npos) << "a tab stays as it is";
  EXPECT_NE(text.find("\\u007F"), std::string::npos) << text;
  EXPECT_EQ(parse_config(text).value(), c);

  // Most decimal fractions have no exact float, so equality holds only if enough digits are
  // written. The values also reach a negative number, a very large one and 1.17549435e-38, the
  // smallest normal float.
  const WindowSize windows[] = {{960, 640.5f}, {0.1f, 1e20f}, {-3, 1.17549435e-38f}, {1e-7f, 7}};
  for (const auto& w : windows) {
    Config sized;
    sized.window = w;
    auto back = parse_config(config_text(sized));
    ASSERT_TRUE(back.has_value()) << config_text(sized) << back.error().full();
    EXPECT_EQ(back->window, w) << config_text(sized);
  }
  Config big;
  big.window = WindowSize{1e20f, 0.1f};
  // The shortest digits that give the same float are written: 0.1f widened to double would come
  // out as 0.10000000149011612.
  EXPECT_NE(config_text(big).find("    1e+20,\n    0.1,\n"), std::string::npos);
}

// Root ignores file modes, so the writer is another user, in a child.
TEST(ConfigFile, FailedSaveLogsOnceAndKeepsTheOldFile) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a child as another user";
  }
  ConfigDir dir;
  dir.write(kFullText);
  // The other user must be able to reach and read the file but not write to it or its directory.
  // The load then succeeds and only the save fails.
  fs::permissions(dir.base(), fs::perms(0755));
  fs::permissions(dir.file().parent_path(), fs::perms(0755));
  fs::permissions(dir.file(), fs::perms(0644));
  // env -i clears the inherited variables, so the child finds its settings through the two given
  // here. Its save-config mode loads the file, changes the e-mail and saves.
  const auto result =
      qn::test::run({"setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "env", "-i",
                     "HOME=/nonexistent", "XDG_CONFIG_HOME=" + dir.base().string(), QN_TEST_CHILD,
                     "save-config"});
  // save() returns nothing, so the child still exits with 0 and the failure shows only in its log.
  EXPECT_EQ(result.status, 0) << result.output;
  std::size_t errors = 0;
  // Each search starts one character after the last hit, so every occurrence is counted.
  for (std::size_t at = 0;
       (at = result.output.find("saving config failed: ", at)) != std::string::npos; ++at) {
    ++errors;
  }
  EXPECT_EQ(errors, 1u) << result.output;
  EXPECT_NE(result.output.find(" ERROR quorvanet::store: saving config failed: "),
            std::string::npos)
      << result.output;
  EXPECT_EQ(qn::test::run({"cat", dir.file().string()}).output, kFullText);
  // config.toml is the only entry left: a failed save leaves no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.file().parent_path()), {}), 1);
}

// All ones and all zeros together show which bits are fixed. The version sets the high half of
// byte 6, so 0xff becomes 0x4f and 0x00 becomes 0x40; the variant sets the top two bits of byte 8,
// giving 0xbf and 0x80. The other bits come from the source unchanged.
TEST(ConfigRecord, DeviceIdFromTheRandomSource) {
  Config c;
  qn::FixedRandom ones(qn::Bytes(16, 0xff));
  EXPECT_TRUE(ensure_device_id(c, ones));
  EXPECT_EQ(c.device_id, "ffffffff-ffff-4fff-bfff-ffffffffffff");
  Config zeros;
  qn::FixedRandom zero(qn::Bytes{0x00});
  EXPECT_TRUE(ensure_device_id(zeros, zero));
  EXPECT_EQ(zeros.device_id, "00000000-0000-4000-8000-000000000000");
  // Once set, even to an empty text, it stays.
  Config empty;
  empty.device_id = "";
  EXPECT_FALSE(ensure_device_id(empty, ones));
  EXPECT_EQ(empty.device_id, "");
  // A different source must not replace an identifier that is already there.
  EXPECT_FALSE(ensure_device_id(c, zero));
  EXPECT_EQ(c.device_id, "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST(ConfigRecord, RecentCountries) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    const char* code;
    std::vector<std::string> want;
  };
  // Codes are compared exactly, and all equal ones are removed before the new one goes in front.
  // In the last row ten entries and "k" would make eleven, so the oldest, "j", drops out.
  const Case cases[] = {
      {"moves to the front", {"de", "nl"}, "nl", {"nl", "de"}},
      {"case matters", {"de"}, "DE", {"DE", "de"}},
      {"every copy goes", {"nl", "de", "nl"}, "nl", {"nl", "de"}},
      {"ten at most",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
       "k",
       {"k", "a", "b", "c", "d", "e", "f", "g", "h", "i"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.recent_countries = c.before;
    push_recent_country(config, c.code);
    EXPECT_EQ(config.recent_countries, c.want);
  }
}

TEST(ConfigRecord, RoutingSettingsCarryTheRoutingFields) {
  Config config;
  config.bypass_enabled = false;
  config.adblock = true;
  config.home_country = "de";
  config.custom_domains = {"a.example"};
  config.custom_cidrs = {"10.0.0.1", "10.2.0.0/16"};
  const auto settings = routing_settings(config);
  EXPECT_FALSE(settings.bypass_enabled);
  EXPECT_TRUE(settings.adblock);
  EXPECT_EQ(settings.home_country, "de");
  EXPECT_EQ(settings.custom_domains, config.custom_domains);
  EXPECT_EQ(settings.custom_cidrs, config.custom_cidrs);
  // With the false above, this shows that the switch is copied and not fixed.
  EXPECT_TRUE(routing_settings(Config{}).bypass_enabled);
}

}  // namespace
}  // namespace quorvanet::store
