/*
 * Checks what is reported when an exception ends the process: first the wording for the exception
 * and the thread, then the whole path through the handler. The wording is checked in this process.
 * For the rest, a child program gets a mode and a directory, and its exit status, output and log
 * file are compared.
 */
#include "logging/panic_hook.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "base/file.hpp"
#include "base/thread_name.hpp"
#include "tests/fixtures/process.hpp"

namespace quorvanet::logging {
namespace {

TEST(PanicHook, DescribesTheExceptionAndTheThread) {
  EXPECT_EQ(describe_exception(std::make_exception_ptr(std::runtime_error("boom"))),
            "std::runtime_error: boom");
  // A thrown int carries no message, so its type name is the whole description.
  EXPECT_EQ(describe_exception(std::make_exception_ptr(42)), "int");
  EXPECT_EQ(describe_exception(nullptr), "terminate called without an active exception");

  EXPECT_EQ(panic_thread_name(), "main");
  std::string named, unnamed;
  // join() returns before the names are read, so each thread has finished writing its string and
  // no lock is needed.
  qn::start_named_thread("backend", [&] { named = panic_thread_name(); }).join();
  std::thread([&] { unnamed = panic_thread_name(); }).join();
  EXPECT_EQ(named, "backend");
  EXPECT_EQ(unnamed, "?");
}

// The handler ends the process, so it runs in a child.
TEST(PanicHook, LogsThenRunsTheDefaultHandler) {
  struct Case {
    const char* mode;
    std::vector<std::string> lines;  // what follows each line's time stamp
    const char* default_text;
  };
  // An exception that escapes on the main thread leaves a second line, "crashed"; one on a worker
  // leaves just the panic line.
  const Case cases[] = {
      {"panic-main",
       {"ERROR quorvanet: panic on thread main: std::runtime_error: boom on main",
        "ERROR quorvanet: crashed: std::runtime_error: boom on main"},
       "terminate called after throwing an instance of 'std::runtime_error'"},
      {"panic-thread",
       {"ERROR quorvanet: panic on thread worker: std::logic_error: boom on worker"},
       "terminate called after throwing an instance of 'std::logic_error'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    qn::test::TempDir dir;
    const auto result = qn::test::run({QN_TEST_CHILD, c.mode, dir.path().string()});
    EXPECT_EQ(result.status, 128 + SIGABRT) << result.output;
    EXPECT_NE(result.output.find(c.default_text), std::string::npos) << result.output;
    // An unreadable log counts as empty, so the comparison below reports it.
    const std::string log = qn::read_file(dir.path() / "child.log").value_or("");
    std::string want;
    for (const auto& line : c.lines) {
      want += line + "\n";
    }
    // Drop the "HH:MM:SS.mmmZ " of each line.
    std::string got;
    for (std::size_t at = 0; at < log.size();) {
      const auto end = log.find('\n', at);
      // The stamp takes 14 characters. The length keeps the newline: with at = 0 and end = 20, it
      // copies 7 characters, 14 to 20.
      got += log.substr(at + 14, end - at - 13);
      at = end + 1;
    }
    EXPECT_EQ(got, want) << log;
  }
}

}  // namespace
}  // namespace quorvanet::logging
