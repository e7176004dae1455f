// Elevation as an ordinary user, through a pkexec stand-in laid over /usr/bin
// inside a mount namespace of the test's own: the stand-in records its arguments
// and refuses as pkexec does, or runs the program so its status passes through.
// The program is a copy of qn-helper-run in a directory every user can read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::helper {
namespace {

using qn::test::MountNamespace;
using qn::test::Netns;
using qn::test::TempDir;

// DIR is replaced by the test's directory.
constexpr const char* kPkexec = R"sh(#!/bin/sh
printf '%s\n' "$*" >> DIR/log/calls
case "$(cat DIR/answer)" in
  126) exit 126 ;;
  127) exit 127 ;;
esac
[ "$1" = --disable-internal-agent ] || exit 99
shift
exec "$@"
)sh";

// SetUp builds the namespaces and lays the script over pkexec. A case then calls elevate() and
// reads calls() afterwards. calls() deletes the record, so each reading covers just the runs since
// the one before.
class ElevationNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    // Checked first because the overlay would hide an installed pkexec inside the namespace, and
    // the last check of SetUp relies on the host having none.
    ASSERT_FALSE(std::filesystem::exists("/usr/bin/pkexec")) << "a real pkexec is installed";
    ns_.emplace();
    mnt_.emplace(*ns_);
    ASSERT_TRUE(*mnt_);
    ::chmod(dir_.path().c_str(), 0755);
    std::filesystem::copy_file(QN_HELPER_RUN, program());
    ::chmod(program().c_str(), 0755);
    // A second name for the same program, used by the case that starts it through a link.
    std::filesystem::create_symlink(program(), dir_.path() / "link");
    // The script runs as uid 65534 and creates the calls file itself, so the directory has to be
    // writable for that user as well.
    std::filesystem::create_directory(dir_.path() / "log");
    ::chmod((dir_.path() / "log").c_str(), 0777);
    answer("run");

    std::string script = kPkexec;
    // The search starts again from the beginning after each replacement, so the path put in must
    // not contain DIR itself.
    for (auto at = script.find("DIR"); at != std::string::npos; at = script.find("DIR")) {
      script.replace(at, 3, dir_.path().string());
    }
    const auto source = dir_.write("pkexec", script);
    const std::string layer = (dir_.path() / "bin").string();
    // In the format string {0} is the layer and {1} the script's source. The copy lands in the
    // upper directory, so /usr/bin shows pkexec beside its own programs.
    ASSERT_TRUE(mnt_->overlay(layer, "/usr/bin",
                              fmt::format("cp {1} {0}/upper/pkexec; chmod 755 {0}/upper/pkexec",
                                          layer, source.string())));
    ASSERT_EQ(mnt_->run({"test", "-x", "/usr/bin/pkexec"}).status, 0);
    // The test process stays outside the mount namespace. Seeing no pkexec here proves that the
    // overlay did not reach the host.
    ASSERT_FALSE(std::filesystem::exists("/usr/bin/pkexec"));
  }

  std::filesystem::path program() const { return dir_.path() / "qn-helper-run"; }
  void answer(const std::string& how) const {
    std::ofstream(dir_.path() / "answer") << how << "\n";
    ::chmod((dir_.path() / "answer").c_str(), 0644);
  }
  // A missing file reads as an empty string and its removal is no error, so "" means that pkexec
  // was not run since the last reading.
  std::string calls() const {
    std::ifstream in(dir_.path() / "log" / "calls");
    std::string text{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(dir_.path() / "log" / "calls");
    return text;
  }
  // What the elevate mode prints, run inside the namespaces as uid 65534 or root.
  std::string elevate(const std::string& how, const std::filesystem::path& exe,
                      std::vector<std::string> args, bool as_root = false) const {
    std::vector<std::string> argv;
    // setpriv changes the user and group and drops the supplementary groups, then executes the
    // program in its place. For root the program is run directly.
    if (!as_root) {
      argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    // Written before the run, because the script reads the file each time it is called.
    answer(how);
    argv.push_back(exe.string());
    argv.push_back("elevate");
    argv.insert(argv.end(), args.begin(), args.end());
    return mnt_->run(argv).out;
  }

  TempDir dir_;
  std::optional<Netns> ns_;
  std::optional<MountNamespace> mnt_;
};

TEST_F(ElevationNetns, RefusalsAndFailuresAsAnOrdinaryUser) {
  struct Case {
    const char* name;
    const char* how;  // the stand-in's answer
    std::vector<std::string> args;
    std::string want;
  };
  // The script replaces itself with the program through exec, so a 127 from the program looks just
  // like pkexec's own 127 and is reported as Denied too. A death by signal has no exit code and
  // shows as -1.
  const Case cases[] = {
      {"pkexec refuses with 126",
       "126",
       {"exit", "0"},
       "Denied: administrator permission was not granted\n"},
      {"pkexec dismissed with 127",
       "127",
       {"exit", "0"},
       "Denied: administrator permission was not granted\n"},
      {"the program's own 127",
       "run",
       {"exit", "127"},
       "Denied: administrator permission was not granted\n"},
      {"the program fails", "run", {"exit", "3"}, "Failed: exited with status 3\n"},
      {"the program is killed", "run", {"kill"}, "Failed: exited with status -1\n"},
      {"the program succeeds", "run", {"exit", "0"}, "ok\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(elevate(c.how, program(), c.args), c.want);
    // The script records its arguments before it checks and shifts them, so the line starts with
    // the flag even for refused calls. "$*" joins with single spaces, as fmt::join does here.
    EXPECT_EQ(calls(), fmt::format("--disable-internal-agent {} {}\n", program().string(),
                                   fmt::join(c.args, " ")));
  }
}

TEST_F(ElevationNetns, StartedThroughALinkTheCommandNamesTheTarget) {
  // The link is what gets started, but the recorded command must hold the path of the real file.
  EXPECT_EQ(elevate("run", dir_.path() / "link", {"exit", "0"}), "ok\n");
  EXPECT_EQ(calls(), fmt::format("--disable-internal-agent {} exit 0\n", program().string()));
}

TEST_F(ElevationNetns, RootRunsTheProgramItselfWithoutPkexec) {
  // With 126 as the answer, a call through pkexec would print Denied. Status 3 and the empty
  // record together show that root skipped it.
  EXPECT_EQ(elevate("126", program(), {"exit", "3"}, true), "Failed: exited with status 3\n");
  EXPECT_EQ(elevate("126", program(), {"exit", "0"}, true), "ok\n");
  EXPECT_EQ(calls(), "");
}

}  // namespace
}  // namespace qn::helper
