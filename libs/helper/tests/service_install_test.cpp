// The unit text and the system-tool runner over tool directories of the test's own.
// Installing itself writes system paths and is tried inside a mount namespace.

#include "helper/service_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/fixtures/process.hpp"

namespace qn::helper {
namespace {

using qn::test::TempDir;

// The expected text is six head lines, one ExecStart line and six tail lines, thirteen in all.
// Only ExecStart depends on the owner: uid 1000 adds "--owner-uid 1000", and no uid leaves the
// option out altogether.
TEST(ServiceUnitText, ThirteenLines) {
  const std::string head =
      "[Unit]\n"
      "Description=Quorvanet tunnel service\n"
      "After=network-online.target\n"
      "Wants=network-online.target\n"
      "\n"
      "[Service]\n";
  const std::string tail =
      "Restart=on-failure\n"
      "RestartSec=2\n"
      "LimitNOFILE=65536\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  EXPECT_EQ(
      service_unit_text(1000),
      head + "ExecStart=/usr/local/lib/quorvanet/quorvanet --service --owner-uid 1000\n" + tail);
  EXPECT_EQ(service_unit_text(std::nullopt),
            head + "ExecStart=/usr/local/lib/quorvanet/quorvanet --service\n" + tail);
}

class SystemTool : public ::testing::Test {
 protected:
  // A tool in `dir` that records its arguments and then runs `body`.
  std::filesystem::path tool(const std::string& dir, const std::string& body, mode_t mode = 0755) {
    // Creating a directory that exists is no error, so a test may call this again for the same
    // `dir`.
    std::filesystem::create_directories(dirs_.path() / dir);
    const auto path = dirs_.path() / dir / "systemctl";
    // The stream is a temporary, so the script is flushed and closed before it can be run. Opening
    // truncates an earlier script, while the script itself appends, and "$*" puts one call's
    // arguments on one line.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " << calls_path() << "\n"
                        << body << "\n";
    ::chmod(path.c_str(), mode);
    return path;
  }
  // The order matters: usr-bin is searched before bin. Neither directory exists until tool() makes
  // it.
  ServiceInstaller installer() const {
    return ServiceInstaller(
        ServiceInstallOptions{{dirs_.path() / "usr-bin", dirs_.path() / "bin"}});
  }
  std::string calls_path() const { return (dirs_.path() / "calls").string(); }
  std::string calls() const {
    std::ifstream in(calls_path());
    return {std::istreambuf_iterator<char>(in), {}};
  }

  TempDir dirs_;
};

TEST_F(SystemTool, FoundInALaterDirectoryAndRunWithItsArguments) {
  // Only the second directory gets a tool, so the search has to go on past a missing usr-bin.
  tool("bin", "exit 0");
  const std::vector<std::string> args = {"enable", "quorvanetd.service"};
  const auto ran = installer().run_system_tool("systemctl", args);
  EXPECT_TRUE(ran) << ran.error().full();
  EXPECT_EQ(calls(), "enable quorvanetd.service\n");
}

TEST_F(SystemTool, FailuresNameTheToolItsArgumentsAndHowItEnded) {
  const std::vector<std::string> args = {"enable", "quorvanetd.service"};
  auto missing = installer().run_system_tool("systemctl", args);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "systemctl not found");

  struct Case {
    const char* body;
    mode_t mode;
    std::string want;  // after the tool's path
  };
  // Three endings: an exit status, a shell that kills itself with signal 9, and a file that is
  // found but has no execute bit, which even root cannot run.
  const Case cases[] = {
      {"exit 1", 0755, " enable quorvanetd.service failed (exit status: 1)"},
      {"kill -9 $$", 0755, " enable quorvanetd.service failed (signal: 9 (SIGKILL))"},
      {"exit 0", 0644, ": Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto path = tool("usr-bin", c.body, c.mode).string();
    const auto ran = installer().run_system_tool("systemctl", args);
    ASSERT_FALSE(ran);
    // A tool that never started has "run " before its path; one that ran and failed begins with
    // the path itself.
    EXPECT_EQ(ran.error().full(), (c.mode == 0644 ? "run " + path : path) + c.want);
  }
}

}  // namespace
}  // namespace qn::helper
