/*
 * Tests write_file_atomically and read_file against real files in a fresh temporary directory per
 * test. Each atomic-write test saves to a path, then checks content and mode or the error, and
 * lists the directory, because a stray temporary would show up there as an extra name. The umask,
 * which belongs to the whole process, is changed only through UmaskScope. The concurrency test
 * needs a complete file in place before its reader starts, and stops the reader only after the
 * writers have joined.
 */
#include "base/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/fifo.hpp"
#include "tests/fixtures/process.hpp"

namespace qn {
namespace {

namespace fs = std::filesystem;

// Returns a set, since directory_iterator gives no fixed order; a test can then compare the whole
// directory with the exact names it expects.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    out.insert(entry.path().filename().string());
  }
  return out;
}

// The mask 07777 drops the file type bits of st_mode and keeps the permission, setuid, setgid and
// sticky bits, so the result compares directly with a value such as 0600.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// umask() returns the previous mask as it sets the new one, so the constructor saves and replaces
// in one call. The destructor puts it back even when a failing ASSERT returns early from the test.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskScope() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// A plain create takes away the umask bits: 0600 under 0277 would become 0400, and 0644 under 0077
// would become 0600. The mode must come out exactly as asked, also where an existing file had
// another one.
TEST(AtomicFile, ReplacesWholeWithItsModeWhateverTheUmask) {
  struct Case {
    const char* name;
    mode_t umask;
    bool existing;  // an older 0644 file stands in the way
    mode_t mode = 0600;
  };
  const Case cases[] = {
      {"umask 0000", 0000, false},
      {"umask 0277", 0277, false},
      {"over a 0644 file", 0022, true},
      {"readable by all, umask 0000", 0000, false, 0644},
      {"readable by all, umask 0077", 0077, true, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = dir.path() / "profile.json";
    if (c.existing) {
      dir.write("profile.json", "old content, longer than the new one");
      fs::permissions(path, fs::perms(0644));
    }
    {
      // The inner block ends the changed umask before the file is read back and the directory is
      // cleaned up.
      UmaskScope mask(c.umask);
      ASSERT_TRUE(write_file_atomically(path, "{\"a\":1}", c.mode).has_value());
    }
    EXPECT_EQ(read_file(path).value(), "{\"a\":1}");
    EXPECT_EQ(mode_of(path), c.mode);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"profile.json"});
  }
}

TEST(AtomicFile, FailureLeavesNoTemporaryAndTheOldFile) {
  test::TempDir dir;
  // The rename fails: the target is a directory that is not empty.
  fs::create_directories(dir.path() / "usage.json" / "inside");
  // The directory usage.json holds a subdirectory, so rename cannot replace it. By then the
  // temporary exists, and the listing below proves that it was removed again.
  auto written = write_file_atomically(dir.path() / "usage.json", "{}");
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().full().find("rename"), std::string::npos) << written.error().full();
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"usage.json"});

  // The temporary cannot even be made: the parent is missing.
  written = write_file_atomically(dir.path() / "missing" / "usage.json", "{}");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), IoKind::NotFound);
}

TEST(AtomicFile, ConcurrentWritersNeverShowAHalfFile) {
  test::TempDir dir;
  const auto path = dir.path() / "routing_list.json";
  std::vector<std::string> versions;
  // The versions differ in letter and in length (65536 bytes of 'a', 65537 of 'b', and so on), so
  // a mix of two or a cut one equals no valid version.
  for (int i = 0; i < 16; ++i) {
    // Large enough that a shared temporary would be caught half-written.
    versions.push_back(std::string(64 * 1024 + i, static_cast<char>('a' + i)));
  }
  // A first version must be in place before the reader starts, or a missing file would count as a
  // bad read.
  ASSERT_TRUE(write_file_atomically(path, versions[0]).has_value());

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> bad_reads{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    const std::set<std::string> valid(versions.begin(), versions.end());
    while (!done.load()) {
      auto text = read_file(path);
      if (!text || !valid.contains(*text)) {
        ++bad_reads;
      }
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  for (int i = 0; i < 16; ++i) {
    writers.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        if (!write_file_atomically(path, versions[i])) {
          ++failures;
        }
      }
    });
  }
  for (auto& w : writers) {
    w.join();
  }
  // Set only after the writers have joined, so the reader keeps reading while they replace the
  // file.
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0);
  // With no read at all, zero bad reads would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"routing_list.json"});
}

// What a save that died mid-write leaves: the next save of that file removes it,
// and nothing of another name or of a writer that may still run.
TEST(AtomicFile, TheNextSaveRemovesTemporariesOfItsNameLeftByACrash) {
  test::TempDir dir;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name :
       {"usage.json.tmp.Ab12Cd", "usage.json.tmp.zz99zz", "profile.json.tmp.Ab12Cd",
        "usage.json.tmp.long-name", "usage.json.tmp.young1"}) {
    // Of the five names, only those with the usage.json prefix, a six-character suffix and an old
    // time may go: long-name has nine characters, and young1 keeps its fresh modification time.
    dir.write(name, "{\"cut");
    if (std::string_view(name) != "usage.json.tmp.young1") {
      fs::last_write_time(dir.path() / name, old);
    }
  }
  ASSERT_TRUE(write_file_atomically(dir.path() / "usage.json", "{}").has_value());
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"usage.json", "profile.json.tmp.Ab12Cd",
                                   "usage.json.tmp.long-name", "usage.json.tmp.young1"}));
}

TEST(ReadFile, RefusesADirectoryAFifoAndAMissingFile) {
  test::TempDir dir;
  EXPECT_FALSE(read_file(dir.path()).has_value());
  const auto fifo = dir.path() / "fifo";
  // Opening a FIFO for reading normally blocks until a writer opens it, so the read runs under
  // done_at_once, and a wait fails the test with its own message.
  ASSERT_TRUE(test::make_fifo(fifo));
  EXPECT_TRUE(test::done_at_once(fifo, [&] {
    EXPECT_EQ(read_file(fifo).error().full(),
              "read " + fifo.string() + ": Invalid argument (os error 22)");
  })) << "read_file waited for a writer";
  EXPECT_EQ(read_file(dir.path() / "absent").error().kind(), IoKind::NotFound);
  // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
  // end after "a".
  const auto path = dir.write("f", std::string("a\0b", 3));
  EXPECT_EQ(read_file(path).value(), std::string("a\0b", 3));
}

}  // namespace
}  // namespace qn
