/*
 * Runs the cache functions on real temporary directories and judges them by what is left on disk,
 * what reads back and what was logged. The write functions return nothing, so a log capture opened
 * before the calls shows whether they failed. Unusable contents must read as none and stay in
 * place, and refused names must neither log nor change the directory. The last test sets sixteen
 * writers against one reader to show that a replaced file is seen whole.
 */
#include "store/cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "api/records/account.hpp"
#include "api/records/catalogue.hpp"
#include "base/file.hpp"
#include "base/log_capture.hpp"
#include "tests/fixtures/fifo.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::store {
namespace {

namespace fs = std::filesystem;
using namespace qn::api;

// Must equal the log target in cache.cpp, which is local to that file and cannot be shared.
constexpr std::string_view kTarget = "quorvanet::store";

// Direct entries only, as a set, so that comparisons don't depend on directory order and a
// leftover temporary file shows up as an extra name.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    out.insert(entry.path().filename().string());
  }
  return out;
}

// Hides the record type behind a function, so that records of different types fit in one array and
// run through one loop.
struct Cached {
  std::string file;
  std::function<void(const fs::path& dir)> check;
};

// Writes the record, then checks the file holds exactly its JSON and reads back.
template <class T>
Cached cached(std::string file, T record) {
  return {file, [file, record = std::move(record)](const fs::path& dir) {
            write_cache(dir, file, record);
            // A failed read becomes an empty text, which cannot equal the record's JSON, so the
            // check fails and the loop goes on to the next case.
            EXPECT_EQ(qn::read_file(dir / file).value_or(""), qn::json::to_text(record));
            EXPECT_EQ(read_cache<T>(dir, file), record);
          }};
}

TEST(CacheFiles, EachCachedRecordReadsBack) {
  User user;
  user.id = 7;
  user.email = "user@example.org";
  user.plan = UserPlan{};
  user.plan->name = "Pro";
  CountryListResponse countries;
  countries.countries = {Country{"DE", false, 2}, Country{"NL", true, 0}};
  countries.default_country = "DE";
  ConnectResponse connect;
  connect.servers = {
      ConnectServer{"de1.example.net", VlessConfig{"Xn8q", "0a1b", "www.example.com"}}};
  connect.vless_uuid = "0b4e7a0e-5fe1-4b5c-9d2a-1c9a5b1e0f11";
  connect.country = "DE";
  RoutingListCache routing;
  routing.slug = "ru";
  routing.fetched_at = 1700000000;
  routing.rules = {RoutingRule{"domain_suffix", "ya.ru"}};
  AdblockMeta adblock;
  adblock.etag = "W/abc";
  adblock.fetched_at = 5;
  Usage usage;
  // The largest unsigned 64-bit value, 2^64 - 1, and a negative day: a detour through a double or
  // an unsigned day would change them.
  usage.total_down = 18446744073709551615u;
  usage.day = -3;

  const Cached cases[] = {
      cached("profile.json", user),       cached("countries.json", countries),
      cached("connect-DE.json", connect), cached("routing_list.json", routing),
      cached("adblock.json", adblock),    cached("usage.json", usage),
  };
  qn::test::TempDir dir;
  const auto cache = dir.path() / "cache" / "Quorvanet";  // made by the first write
  qn::log::Capture capture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    c.check(cache);
  }
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(names_in(cache),
            (std::set<std::string>{"profile.json", "countries.json", "connect-DE.json",
                                   "routing_list.json", "adblock.json", "usage.json"}));
  // The country code is part of the name as it came.
  EXPECT_EQ(read_cache<ConnectResponse>(cache, "connect-de.json"), std::nullopt);
}

TEST(CacheFiles, AnUnusableFileReadsAsNoneAndStays) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Each text fails for its own reason. In the third, 0xE9 announces a three-byte UTF-8 sequence
  // but a quote follows; the fourth is well-formed JSON without the id.
  const Case cases[] = {
      {"two values", R"({"id":1} {"id":2})"},
      {"cut short", R"({"id":1,"email":"a@)"},
      {"not UTF-8", "{\"id\":1,\"email\":\"caf\xe9\"}"},
      {"not the record", R"({"email":"a@b.c"})"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qn::test::TempDir dir;
    dir.write("profile.json", c.text);
    EXPECT_EQ(read_cache<User>(dir.path(), "profile.json"), std::nullopt);
    EXPECT_EQ(qn::read_file(dir.path() / "profile.json").value(), c.text);
    // An unusable file must not block its replacement: the next write succeeds over it and reads
    // back.
    User user;
    user.id = 3;
    write_cache(dir.path(), "profile.json", user);
    EXPECT_EQ(read_cache<User>(dir.path(), "profile.json"), user);
  }
  qn::test::TempDir dir;
  EXPECT_EQ(read_cache<Usage>(dir.path(), "usage.json"), std::nullopt);
  EXPECT_EQ(read_cache<Usage>(dir.path() / "absent", "usage.json"), std::nullopt);
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so a read that
  // simply opened the path would hang.
  ASSERT_TRUE(qn::test::make_fifo(dir.path() / "usage.json"));
  EXPECT_TRUE(qn::test::done_at_once(dir.path() / "usage.json", [&] {
    EXPECT_EQ(read_cache<Usage>(dir.path(), "usage.json"), std::nullopt);
  })) << "a FIFO held the read";
}

TEST(CacheFiles, AFailedWriteWarnsWithTheBareName) {
  qn::test::TempDir dir;
  // A regular file in the directory's place makes creation fail even for root, which permission
  // bits would not.
  const auto blocker = dir.write("cache", "a file where the directory should be");
  qn::log::Capture capture;
  Usage usage;
  std::mutex lock;
  write_cache(blocker / "Quorvanet", "profile.json", User{});
  save_usage(lock, usage, blocker / "Quorvanet");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The text after "failed: " names the step, here the directory creation, so the file write was
  // never reached.
  EXPECT_TRUE(capture.contains(kTarget, "cache write profile.json failed: create directory "))
      << lines[0];
  EXPECT_TRUE(capture.contains(kTarget, "cache write usage.json failed: ")) << lines[1];
  EXPECT_NE(lines[0].find(" WARN  quorvanet::store: "), std::string::npos);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"cache"});

  // The rename fails: no temporary stays beside the target.
  qn::test::TempDir other;
  // A non-empty directory under the target name lets the temporary file be written but makes the
  // final rename fail.
  fs::create_directories(other.path() / "profile.json" / "inside");
  write_cache(other.path(), "profile.json", User{});
  EXPECT_TRUE(capture.contains(kTarget, "cache write profile.json failed: rename "));
  EXPECT_EQ(names_in(other.path()), std::set<std::string>{"profile.json"});
}

TEST(CacheFiles, OnlySingleNamesAreUsed) {
  qn::test::TempDir dir;
  fs::create_directories(dir.path() / "sub");
  User user;
  user.id = 1;
  // A real file behind the refused name "sub/profile.json": if the check were missed, the loop
  // below would overwrite it with an empty user and then delete it.
  write_cache(dir.path() / "sub", "profile.json", user);
  // The last name is 12 characters, a NUL and an x, hence the length 14. Passed on as a C string
  // it would shrink to the acceptable "profile.json".
  const std::string refused[] = {
      "", ".", "..", "sub/profile.json", "../sub/profile.json", std::string("profile.json\0x", 14)};
  qn::log::Capture capture;
  for (const auto& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_cache_name(name));
    EXPECT_EQ(read_cache<User>(dir.path(), name), std::nullopt);
    write_cache(dir.path(), name, User{});
    remove_cache(dir.path(), name);
  }
  // Unlike a failed write, a refused name gives no warning.
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"sub"});
  EXPECT_EQ(read_cache<User>(dir.path() / "sub", "profile.json"), user);
  EXPECT_TRUE(is_cache_name("connect-DE.json"));

  remove_cache(dir.path() / "sub", "profile.json");
  remove_cache(dir.path() / "sub", "profile.json");  // already gone: nothing happens
  EXPECT_TRUE(names_in(dir.path() / "sub").empty());
}

TEST(CacheFiles, SaveUsageWritesTheCounters) {
  qn::test::TempDir dir;
  std::mutex lock;
  Usage usage;
  usage.today_down = 10;
  usage.month = 24301;
  // The mutex is passed unlocked: save_usage locks it itself, and a std::mutex must not be locked
  // twice by one thread.
  save_usage(lock, usage, dir.path());
  // Compared as exact text, which fixes the key order and shows that counters left at zero are
  // written too.
  EXPECT_EQ(qn::read_file(dir.path() / "usage.json").value(),
            R"({"today_down":10,"today_up":0,"month_down":0,"month_up":0,"total_down":0,)"
            R"("total_up":0,"day":0,"month":24301})");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "usage.json").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions: read and
  // write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(lock.try_lock()) << "the lock is released";
  lock.unlock();
}

TEST(CacheFiles, ConcurrentWritersOfOneNameAndAReader) {
  qn::test::TempDir dir;
  std::vector<RoutingListCache> versions;
  std::set<std::string> texts;
  for (int i = 0; i < 16; ++i) {
    RoutingListCache v;
    v.slug = fmt::format("list-{}", i);
    v.fetched_at = static_cast<std::uint64_t>(i);
    // From 200 rules in version 0 to 950 in version 15, each with its own host, so a mixture of
    // two versions would match neither.
    v.rules.assign(200 + 50 * i, RoutingRule{"domain_suffix", fmt::format("host{}.example", i)});
    versions.push_back(v);
  }
  // The file exists before the reader starts, so a missing file cannot count as a bad read.
  write_cache(dir.path(), "routing_list.json", versions[0]);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done.load()) {
      const auto got = read_cache<RoutingListCache>(dir.path(), "routing_list.json");
      // Adds one when the read gave none or a record equal to no version; the first test keeps an
      // empty result from being dereferenced.
      bad += !got || std::find(versions.begin(), versions.end(), *got) == versions.end();
      ++reads;
    }
  });
  qn::log::Capture capture;
  std::vector<std::thread> writers;
  for (int i = 0; i < 16; ++i) {
    // The index is captured by value because the loop changes it while the threads run; the shared
    // objects outlive the joins below and go by reference.
    writers.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        write_cache(dir.path(), "routing_list.json", versions[i]);
      }
    });
  }
  for (auto& w : writers) {
    w.join();
  }
  // Set after the writers have joined, so the reader keeps going while they write; joining it next
  // makes its counts final.
  done = true;
  reader.join();
  // With no reads at all, zero bad ones would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(capture.lines().empty());
  // After 160 competing writes the one target remains, with no temporary file beside it.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"routing_list.json"});
}

}  // namespace
}  // namespace qn::store
