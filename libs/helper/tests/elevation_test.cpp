// Elevation's parts that need no other user: the pkexec lookup, the error texts,
// the installation arguments, the own executable and polling a child.

#include "helper/elevation.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "tests/fixtures/process.hpp"

namespace qn::helper {
namespace {

using qn::test::TempDir;

TEST(FindPkexec, FirstCandidateThatExists) {
  const TempDir dir;
  const auto first = dir.path() / "usr-bin-pkexec";
  const auto second = dir.path() / "bin-pkexec";
  // The order of the list is the order of preference. Neither file exists yet, so the first lookup
  // has to fail.
  const Elevation lookup(ElevationOptions{{first, second}});

  auto none = lookup.find_pkexec();
  ASSERT_FALSE(none);
  EXPECT_EQ(fmt::format("{:#}", none.error()),
            "pkexec not found \u2014 install polkit, or run `sudo quorvanet --install-service`");

  // An empty file is enough to be found. The later candidate wins while it is the only one.
  dir.write("bin-pkexec", "");
  EXPECT_EQ(lookup.find_pkexec().value(), second);
  dir.write("usr-bin-pkexec", "");
  // The same lookup object now gives the other path, so a result must not be kept between calls.
  EXPECT_EQ(lookup.find_pkexec().value(), first);
}

TEST(ElevationError, DisplayText) {
  EXPECT_EQ(fmt::format("{}", ElevationError{ElevationError::Denied{}}),
            "administrator permission was not granted");
  // A Failed error prints the error it carries, context first and then the cause. ENOENT is error
  // 2 on Linux.
  const ElevationError failed{
      ElevationError::Failed{Error::os(ENOENT).context("locate own executable")}};
  EXPECT_EQ(fmt::format("{}", failed),
            "locate own executable: No such file or directory (os error 2)");
  EXPECT_FALSE(failed.denied());
}

TEST(InstallServiceArgs, RealUserInDecimal) {
  // The expected value is the real user id from getuid, not the effective one, written in decimal.
  EXPECT_EQ(install_service_args(), (std::vector<std::string>{"--install-service", "--owner-uid",
                                                              std::to_string(::getuid())}));
}

TEST(OwnExecutable, TheCanonicalPathOfThisProgram) {
  const auto path = own_executable();
  ASSERT_TRUE(path) << path.error().full();
  // /proc/self/exe is a link to the running binary, and canonical resolves it to a path without
  // links.
  EXPECT_EQ(*path, std::filesystem::canonical("/proc/self/exe"));
  EXPECT_EQ(path->filename(), "qn_helper_tests");
}

TEST(ChildExitStatus, CodeSignalOrStillRunning) {
  struct Case {
    const char* script;
    int want;
  };
  // In the shell $$ is its own pid, so the last script kills the shell itself. It ends by signal 9
  // without an exit code, which gives -1.
  for (const Case& c : {Case{"exit 3", 3}, Case{"exit 0", 0}, Case{"kill -9 $$", -1}}) {
    SCOPED_TRACE(c.script);
    const std::vector<std::string> argv = {"/bin/sh", "-c", c.script};
    auto child = start_program(argv[0], argv, {}, Stdio::Null);
    ASSERT_TRUE(child) << child.error().full();
    ASSERT_TRUE(child->wait());
    EXPECT_EQ(child_exit_status(*child), c.want);
  }
  // The sleep far outlasts the check, so the child is still running when it is polled.
  const std::vector<std::string> argv = {"/bin/sleep", "30"};
  auto running = start_program(argv[0], argv, {}, Stdio::Null);
  ASSERT_TRUE(running) << running.error().full();
  // No value means still running, which keeps it apart from the -1 of a killed child.
  EXPECT_EQ(child_exit_status(*running), std::nullopt);
  ::kill(running->pid(), SIGKILL);
  // Waiting first makes sure the child has ended before its status is asked for again.
  ASSERT_TRUE(running->wait());
  EXPECT_EQ(child_exit_status(*running), -1);
}

}  // namespace
}  // namespace qn::helper
