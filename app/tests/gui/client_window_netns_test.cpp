// The built quorvanet in a network namespace with only loopback: nothing it asks
// for is reachable, yet its window opens and its close button ends it cleanly.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/private_display.hpp"
#include "tests/fixtures/process.hpp"

namespace {

using namespace std::chrono_literals;
using qn::test::PrivateDisplay;
using qn::test::Process;
using qn::test::TempDir;

TEST(ClientInNetns, OpensWithNothingReachableAndItsCloseButtonExits) {
  if (auto reason = qn::test::Netns::skip_reason()) {
    GTEST_SKIP() << *reason;
  }
  if (auto reason = PrivateDisplay::unavailable()) {
    GTEST_SKIP() << *reason;
  }
  auto display = PrivateDisplay::start();
  ASSERT_TRUE(display);
  const qn::test::Netns ns;
  const TempDir home;
  const auto config = home.path() / ".config" / "Quorvanet" / "config.toml";
  std::filesystem::create_directories(config.parent_path());
  std::ofstream(config) << "token = \"tok\"\nwindow = [960.0, 600.0]\n";

  auto argv = ns.exec_prefix();
  argv.insert(argv.end(), {"env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home.path().string(),
                           "DISPLAY=" + (*display)->name(), "LIBGL_ALWAYS_SOFTWARE=1",
                           // Mesa's libraries stay loaded past the exit path.
                           "ASAN_OPTIONS=detect_leaks=0", QUORVANET_PROGRAM});
  auto client = Process::spawn(std::move(argv));
  ASSERT_TRUE(client);
  // Without a window manager the window sits at the origin: its close button is
  // 22 from the right edge. A click before the first frames is lost, so it repeats.
  std::optional<int> status;
  for (int i = 0; i < 40 && !status; ++i) {
    (*display)->run_client({"xdotool", "mousemove", "938", "19", "click", "1"});
    status = client->wait(500ms);
  }
  EXPECT_EQ(status, 0) << client->output();
  std::ifstream log(home.path() / ".local" / "share" / "Quorvanet" / "logs" / "quorvanet.log");
  const std::string text(std::istreambuf_iterator<char>(log), {});
  EXPECT_NE(text.find("Quorvanet 0.4.9 starting (linux)"), std::string::npos) << text;
}

}  // namespace
