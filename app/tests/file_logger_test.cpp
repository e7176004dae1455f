/*
 * Checks the file logger through what it leaves on disk and on standard error: when it rotates,
 * how a line looks, what it does when no log file can be had, and whether lines from many threads
 * stay whole. Most tests open a logger in a fresh temporary directory, log records stamped with
 * one fixed time, and compare the file's text exactly. Two tests point the process's own standard
 * error at a file and must put it back before reading that file. The last test starts a child
 * process, since installation happens once per process.
 */
#include "logging/file_logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "tests/fixtures/fifo.hpp"
#include "tests/fixtures/process.hpp"

namespace quorvanet::logging {
namespace {

namespace fs = std::filesystem;
using qn::log::Level;
using qn::log::Record;
using std::chrono::milliseconds;
using std::chrono::sys_time;

// A file that cannot be read gives a marker text, so a comparison fails with something readable
// instead of on an empty optional.
std::string content(const fs::path& path) { return qn::read_file(path).value_or("<unreadable>"); }

// A final newline adds no empty element, so for text made of whole lines the size is the number of
// newlines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

// 2026-12-15 23:59:59.999 UTC
const sys_time<milliseconds> kLastMillisecond{milliseconds{1797379199999}};

TEST(FileLogger, RotatesOnlyAFileLargerThanTheLimit) {
  struct Case {
    const char* name;
    std::uintmax_t size;
    bool rotated;
  };
  const Case cases[] = {
      {"at the limit", kRotateAbove, false},
      {"one byte more", kRotateAbove + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qn::test::TempDir dir;
    const auto path = dir.path() / "service.log";
    dir.write("service.log", "");
    // Growing the empty file sets its size without writing that many bytes from the test; the file
    // has to exist first.
    fs::resize_file(path, c.size);
    // Tells the cases apart: a rotation replaces this text, and without one it must still be
    // there.
    dir.write("service.log.1", "an older generation");
    auto logger = FileLogger::open(dir.path(), "service.log", false, Level::Info);
    logger->log({kLastMillisecond, Level::Info, "quorvanet", "started"});
    // The level is padded to five columns, hence two blanks after INFO but one after ERROR. The
    // line is 39 bytes, so the case at the limit ends at kRotateAbove + 39 and is still not
    // rotated.
    const std::string line = "23:59:59.999Z INFO  quorvanet: started\n";
    if (c.rotated) {
      EXPECT_EQ(fs::file_size(dir.path() / "service.log.1"), c.size);
      EXPECT_EQ(content(path), line);
    } else {
      EXPECT_EQ(content(dir.path() / "service.log.1"), "an older generation");
      EXPECT_EQ(fs::file_size(path), c.size + line.size());
    }
  }
}

TEST(FileLogger, WritesWholeLinesAtItsLevel) {
  qn::test::TempDir dir;
  // Neither "new" nor "logs" exists yet, so opening has to create both directories.
  auto logger = FileLogger::open(dir.path() / "new" / "logs", "quorvanet.log", false, Level::Info);
  logger->log({kLastMillisecond, Level::Warn, "quorvanet::store", "cache write x failed: y"});
  // A line break inside a message is written as it is: this one record takes two lines in the
  // file.
  logger->log({kLastMillisecond, Level::Error, "quorvanet", "two\nlines"});
  logger->log({kLastMillisecond, Level::Debug, "quorvanet", "not at INFO"});
  logger->flush();
  EXPECT_EQ(content(dir.path() / "new" / "logs" / "quorvanet.log"),
            "23:59:59.999Z WARN  quorvanet::store: cache write x failed: y\n"
            "23:59:59.999Z ERROR quorvanet: two\nlines\n");
  EXPECT_FALSE(logger->enabled(Level::Debug));
  EXPECT_TRUE(
      FileLogger::open(dir.path(), "debug.log", false, Level::Debug)->enabled(Level::Debug));
}

TEST(FileLogger, CopiesToStandardErrorAndSurvivesAnUnopenableFile) {
  qn::test::TempDir dir;
  // A regular file used as the log's directory, so nothing can be opened beneath it.
  const auto blocker = dir.write("not-a-dir", "");
  const auto copy = dir.path() / "stderr.txt";
  {
    // Standard error goes to a file for the length of this block.
    const int saved = ::dup(STDERR_FILENO);
    const qn::UniqueFd sink(::open(copy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(sink);
    ::dup2(sink.get(), STDERR_FILENO);
    FileLogger::open(blocker, "x.log", true, Level::Info)
        ->log({kLastMillisecond, Level::Info, "quorvanet", "no file"});
    // The length 8 keeps the zero byte inside the name. Cut off at that byte, the name would be
    // "nul", and the last check makes sure no such file was created.
    FileLogger::open(dir.path(), std::string("nul\0.log", 8), true, Level::Info)
        ->log({kLastMillisecond, Level::Info, "quorvanet", "no file either"});
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
  }
  EXPECT_EQ(content(copy),
            "23:59:59.999Z INFO  quorvanet: no file\n"
            "23:59:59.999Z INFO  quorvanet: no file either\n");
  EXPECT_FALSE(fs::exists(dir.path() / "nul"));
}

// Runs `body` on a thread of its own; false when it has not returned within a
// second, after which a reader opened on `fifo` frees a writer waiting in its open.
bool returns_at_once(const fs::path& fifo, const std::function<void()>& body) {
  std::promise<void> done;
  auto returned = done.get_future();
  std::thread runner([&] {
    body();
    done.set_value();
  });
  const bool quick = returned.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  // Declared outside the branch so that the reader stays open until the join; closed sooner, it
  // might not release the writer.
  qn::UniqueFd reader;
  if (!quick) {
    reader.reset(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  // The thread uses `body` and `done` by reference, so it must end before this function returns,
  // even after the verdict is known.
  runner.join();
  return quick;
}

// Only a regular file (or none yet) becomes the log: anything else at its place is
// named once on standard error, and the program goes on without a log file, at once.
TEST(FileLogger, AnythingButARegularFileAtTheLogIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool reader;  // a reader holds the FIFO open
  };
  // Without a reader, a non-blocking open for writing fails by itself; with one it succeeds, so
  // only a look at the file's type can turn that FIFO down.
  const Case cases[] = {
      {"a FIFO without a reader", [](const fs::path& p) { ASSERT_TRUE(qn::test::make_fifo(p)); },
       false},
      {"a FIFO with a reader", [](const fs::path& p) { ASSERT_TRUE(qn::test::make_fifo(p)); },
       true},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qn::test::TempDir dir;
    const auto path = dir.path() / "quorvanet.log";
    c.make(path);
    // O_NONBLOCK lets the reading end open before any writer exists, and keeps the read at the end
    // of the test from waiting.
    const qn::UniqueFd reader(c.reader ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                                       : -1);
    const auto copy = dir.path() / "stderr.txt";
    const int saved = ::dup(STDERR_FILENO);
    const qn::UniqueFd sink(::open(copy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(sink);
    ::dup2(sink.get(), STDERR_FILENO);
    EXPECT_TRUE(returns_at_once(path, [&] {
      FileLogger::open(dir.path(), "quorvanet.log", false, Level::Info)
          ->log({kLastMillisecond, Level::Info, "quorvanet", "nowhere"});
    }));
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // Exact equality shows that the notice came once and that the record itself was not copied,
    // the copy being off here.
    EXPECT_EQ(content(copy),
              path.string() + " is not a regular file; running without a log file\n");
    if (c.reader) {
      char byte = 0;
      // Zero means no data and no writer, -1 that nothing is there yet; only a 1 would mean a byte
      // was written.
      EXPECT_LE(::read(reader.get(), &byte, 1), 0);  // nothing was written into it
    }
  }
}

TEST(FileLogger, ConcurrentLinesAreNeverTorn) {
  qn::test::TempDir dir;
  auto logger = FileLogger::open(dir.path(), "quorvanet.log", false, Level::Info);
  constexpr int kThreads = 8;
  constexpr int kLines = 10'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own letter and length, from one "a" for thread 0 to 71 "h" for thread
      // 7, so a mixed or shortened line shows.
      const std::string filler(t * 10 + 1, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        logger->log({kLastMillisecond, Level::Info, "quorvanet",
                     fmt::format("thread {} line {} {}", t, i, filler)});
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  const auto lines = lines_of(content(dir.path() / "quorvanet.log"));
  ASSERT_EQ(lines.size(), std::size_t{kThreads * kLines});
  const std::regex form(R"(23:59:59\.999Z INFO  quorvanet: thread (\d) line (\d+) ([a-h]+))");
  std::vector<int> next(kThreads, 0);
  // Counted and checked once, so a failure reports one number rather than up to 80,000 messages.
  std::size_t bad = 0;
  for (const auto& line : lines) {
    std::smatch m;
    if (!std::regex_match(line, m, form)) {
      ++bad;
      continue;
    }
    const int t = std::stoi(m[1]);
    // Each thread's lines come in its own order, each whole.
    bad +=
        std::stoi(m[2]) != next[t]++ || m[3].str().size() != static_cast<std::size_t>(t * 10 + 1);
  }
  EXPECT_EQ(bad, 0u);
}

// The sink is installed once per process and reads the level at start: only a
// fresh process shows that.
TEST(LogInstall, TheFirstInstallationHoldsAndTheLevelComesFromTheEnvironment) {
  struct Case {
    const char* name;
    // Either nothing or one NAME=value argument for env. A variable that is set but empty still
    // turns debug lines on.
    std::vector<std::string> debug_var;
    bool debug_lines;
  };
  const Case cases[] = {
      {"QUORVANET_DEBUG unset", {}, false},
      {"QUORVANET_DEBUG empty", {"QUORVANET_DEBUG="}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qn::test::TempDir dir;
    // -i drops the inherited environment, so a QUORVANET_DEBUG set where the tests run cannot
    // change the outcome. XDG_DATA_HOME brings the child's log into the temporary directory.
    std::vector<std::string> argv{"env", "-i", "HOME=/nonexistent",
                                  "XDG_DATA_HOME=" + dir.path().string()};
    argv.insert(argv.end(), c.debug_var.begin(), c.debug_var.end());
    // Has to follow the variables: env takes the first argument without "=" as the program to run.
    argv.insert(argv.end(), {QN_TEST_CHILD, "log", dir.path().string()});
    const auto result = qn::test::run(argv);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");  // the client's log has no standard-error copy
    const auto lines = lines_of(content(dir.path() / "Quorvanet" / "logs" / "quorvanet.log"));
    // Stops the test on a wrong count, as the checks below index into the lines.
    ASSERT_EQ(lines.size(), c.debug_lines ? 2u : 1u);
    if (c.debug_lines) {
      // The search starts at the "Z" that ends the time, because the child's clock is not fixed.
      EXPECT_NE(lines[0].find("Z DEBUG child: debug line"), std::string::npos) << lines[0];
    }
    EXPECT_NE(lines.back().find("Z INFO  child: info line"), std::string::npos) << lines.back();
    EXPECT_FALSE(fs::exists(dir.path() / "second.log"));
  }
}

}  // namespace
}  // namespace quorvanet::logging
