// The open-files limit. A lowered hard limit cannot be raised again without
// CAP_SYS_RESOURCE, so each case runs in a child process of its own and reports
// what it saw.

#include "helper/open_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/log_capture.hpp"
#include "base/unique_fd.hpp"

namespace qn::helper {
namespace {

// In a child: sets the limits, raises them and gives back
// "soft hard|line|line...", or "setrlimit failed".
std::string raised_in_child(rlim_t soft, rlim_t hard) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return "pipe failed";
  }
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string report;
    const rlimit wanted{soft, hard};
    if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
      report = "setrlimit failed";
    } else {
      const log::Capture capture;
      raise_open_files_limit();
      rlimit now{};
      ::getrlimit(RLIMIT_NOFILE, &now);
      report = fmt::format("{} {}", now.rlim_cur, now.rlim_max);
      for (const auto& line : capture.lines()) {
        report += fmt::format("|{}", line.substr(line.find(' ') + 1));  // without the time
      }
    }
    const ssize_t ignored = ::write(write_end.get(), report.data(), report.size());
    (void)ignored;
    ::_exit(0);
  }
  write_end.reset();
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return report;
}

TEST(OpenFilesLimit, RaisedUpToTheHardLimitOrTheTarget) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 16384) {
    GTEST_SKIP() << "the hard limit " << own.rlim_max << " is below the cases'";
  }
  struct Case {
    const char* name;
    rlim_t soft, hard;
    std::string want;
  };
  const Case cases[] = {
      {"below a lower hard limit", 1024, 4096,
       "4096 4096|INFO  quorvanet::helper: open-files limit raised 1024 -> 4096"},
      {"below the target", 1024, 16384,
       "10240 16384|INFO  quorvanet::helper: open-files limit raised 1024 -> 10240"},
      {"at the hard limit", 4096, 4096, "4096 4096"},
      {"at the target", 10240, 16384, "10240 16384"},
      {"above the target", 16384, 16384, "16384 16384"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised_in_child(c.soft, c.hard), c.want);
  }
}

}  // namespace
}  // namespace qn::helper
