// The built quorvanet in a network namespace with only loopback: nothing it asks
// for is reachable, yet its window opens and its close button ends it cleanly.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "tests/fixtures/fifo.hpp"
#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/private_display.hpp"
#include "tests/fixtures/process.hpp"

namespace {

using namespace std::chrono_literals;
using qn::test::PrivateDisplay;
using qn::test::Process;
using qn::test::TempDir;

struct Ran {
  std::optional<int> status;
  std::string output;
};

// Runs the built quorvanet in a namespace of its own with only loopback, on
// `display`, with `home` as its home directory, and clicks its close button.
Ran run_and_close(const PrivateDisplay& display, const TempDir& home) {
  const qn::test::Netns ns;
  auto argv = ns.exec_prefix();
  argv.insert(argv.end(), {"env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home.path().string(),
                           "DISPLAY=" + display.name(), "LIBGL_ALWAYS_SOFTWARE=1",
                           // Mesa's libraries stay loaded past the exit path.
                           "ASAN_OPTIONS=detect_leaks=0", QUORVANET_PROGRAM});
  auto client = Process::spawn(std::move(argv));
  EXPECT_TRUE(client);
  if (!client) {
    return {};
  }
  // Without a window manager the window sits at the origin: its close button is
  // 22 from the right edge. A click before the first frames is lost, so it repeats.
  std::optional<int> status;
  for (int i = 0; i < 40 && !status; ++i) {
    display.run_client({"xdotool", "mousemove", "938", "19", "click", "1"});
    status = client->wait(500ms);
  }
  return {status, client->output()};
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

class ClientInNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = qn::test::Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    if (auto reason = PrivateDisplay::unavailable()) {
      GTEST_SKIP() << *reason;
    }
    auto display = PrivateDisplay::start();
    ASSERT_TRUE(display);
    display_ = std::move(*display);
    std::filesystem::create_directories(config_.parent_path());
  }

  std::unique_ptr<PrivateDisplay> display_;
  const TempDir home_;
  const std::filesystem::path config_ = home_.path() / ".config" / "Quorvanet" / "config.toml";
  const std::filesystem::path log_ =
      home_.path() / ".local" / "share" / "Quorvanet" / "logs" / "quorvanet.log";
};

TEST_F(ClientInNetns, OpensWithNothingReachableAndItsCloseButtonExits) {
  std::ofstream(config_) << "token = \"tok\"\nwindow = [960.0, 600.0]\n";
  const Ran ran = run_and_close(*display_, home_);
  EXPECT_EQ(ran.status, 0) << ran.output;
  const std::string text = read_text(log_);
  EXPECT_NE(text.find("Quorvanet 0.4.9 starting (linux)"), std::string::npos) << text;
}

// A settings file with one bad line is read once, and kept beside before the
// first save writes the defaults.
TEST_F(ClientInNetns, ASettingsFileThatDidNotReadIsReadOnceAndKept) {
  const std::string bad = "token = \"tok\"\nwindow = [960.0, 600.0]\nadblock = \"yes\"\n";
  std::ofstream(config_) << bad;
  const Ran ran = run_and_close(*display_, home_);
  EXPECT_EQ(ran.status, 0) << ran.output;
  const std::string text = read_text(log_);
  EXPECT_EQ(count_of(text, "config.toml unreadable, using defaults"), 1u) << text;
  EXPECT_EQ(count_of(text, "config.toml did not read; kept as " + config_.string() + ".bad"), 1u)
      << text;
  EXPECT_EQ(read_text(config_.string() + ".bad"), bad);
  EXPECT_EQ(read_text(config_).find("tok"), std::string::npos);
}

// Something other than a file at the log's place costs the log, not the window.
TEST_F(ClientInNetns, AFifoAtTheLogOpensTheWindowWithoutALog) {
  std::ofstream(config_) << "window = [960.0, 600.0]\n";
  std::filesystem::create_directories(log_.parent_path());
  ASSERT_TRUE(qn::test::make_fifo(log_));
  const Ran ran = run_and_close(*display_, home_);
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(count_of(ran.output, "is not a regular file; running without a log file"), 1u)
      << ran.output;
}

}  // namespace
