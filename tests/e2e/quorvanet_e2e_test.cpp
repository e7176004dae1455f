// The quorvanet executable as a user meets it: the texts it prints, its exit
// statuses and which failures reach its log.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "tests/fixtures/process.hpp"

namespace {

using namespace std::chrono_literals;
using qn::test::Process;
using qn::test::TempDir;

struct Ran {
  int status = -1;
  std::string output;
};

// The client's log goes under `home`; no mode here opens a log of /var/log.
Ran run(const TempDir& home, std::vector<std::string> args) {
  // -i starts from an empty environment, so DISPLAY is unset even on a desktop and the X11 errors
  // below can be expected word for word; the XDG paths keep files of the run inside home.
  std::vector<std::string> argv = {"env",
                                   "-i",
                                   "HOME=" + home.path().string(),
                                   "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                   "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                   QUORVANET_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  auto p = Process::spawn(std::move(argv));
  EXPECT_TRUE(p);
  Ran ran;
  // A run that exceeds 20 seconds reports -1, which no case expects.
  ran.status = p->wait(20s).value_or(-1);
  ran.output = p->output();
  return ran;
}

// A log that was not written reads as an empty string, which the first test relies on to show that
// nothing was logged.
std::string client_log(const TempDir& home) {
  std::ifstream in(home.path() / "data" / "Quorvanet" / "logs" / "quorvanet.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(QuorvanetE2e, HelpVersionAndArgumentErrors) {
  const TempDir home;
  // Arguments are judged from left to right and the first decisive one wins: --version answers
  // before --foo is looked at, while a leading --foo fails before --help is.
  const std::pair<std::vector<std::string>, Ran> cases[] = {
      {{"--version", "--foo"}, {0, "quorvanet 0.4.9\n"}},
      {{"--foo", "--help"}, {1, "Error: unknown argument --foo\n"}},
      {{"--helperx"}, {1, "Error: unknown argument --helperx\n"}},
      {{"--width"}, {1, "Error: --width needs a value\n"}},
      {{"--height", "abc"}, {1, "Error: invalid float literal\n"}},
      {{"--selftest-connect"}, {1, "Error: --selftest-connect <start-params.json>\n"}},
      {{"--screenshot", "/x.png"},
       {1, "Error: X11: The DISPLAY environment variable is missing\n"}},
  };
  for (const auto& [args, expected] : cases) {
    const Ran ran = run(home, args);
    EXPECT_EQ(ran.status, expected.status) << args[0];
    EXPECT_EQ(ran.output, expected.output) << args[0];
  }
  const Ran help = run(home, {"-h"});
  EXPECT_EQ(help.status, 0);
  // The exact byte count pins the help text without repeating it here.
  EXPECT_EQ(help.output.size(), 237u);
  EXPECT_TRUE(help.output.starts_with("quorvanet [--screenshot OUT.png --screen home|"));
  EXPECT_EQ(client_log(home), "");  // argument errors are never logged
}

TEST(QuorvanetE2e, FailuresOfTheSelftestAndTheWindowAreLogged) {
  const TempDir home;
  const Ran missing = run(home, {"--selftest-connect", (home.path() / "none.json").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, "Error: No such file or directory (os error 2)\n");
  EXPECT_NE(
      client_log(home).find(
          " ERROR quorvanet: --selftest-connect failed: No such file or directory (os error 2)\n"),
      std::string::npos)
      << client_log(home);

  // Without arguments the program tries to open its window, which fails for lack of a display; the
  // error reaches both the terminal and the log.
  const Ran client = run(home, {});
  EXPECT_EQ(client.status, 1);
  EXPECT_EQ(client.output, "Error: X11: The DISPLAY environment variable is missing\n");
  const std::string log = client_log(home);
  // INFO is padded to the width of ERROR, hence its two spaces.
  EXPECT_NE(log.find(" INFO  quorvanet: Quorvanet 0.4.9 starting (linux)\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(" ERROR quorvanet: cannot open the window: X11: The DISPLAY environment "
                     "variable is missing\n"),
            std::string::npos)
      << log;
}

}  // namespace
