// The built quorvanet with its tray on a private session bus, in a network and
// mount namespace of the test's own: the desktop sees the signed-out menu, and
// its Quit ends the client cleanly.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/private_bus.hpp"
#include "tests/fixtures/private_display.hpp"
#include "tests/fixtures/private_host.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/gui/tray_bus.hpp"

namespace quorvanet::tray::test {
namespace {

using qn::test::PrivateBus;
using qn::test::PrivateDisplay;
using qn::test::TempDir;

// Plays the desktop's part from start to finish: it hosts the program with a display, a bus and a
// namespace, reads the tray menu over D-Bus, clicks Quit, then judges the exit status and the log.
TEST(TrayInNetns, SignedOutMenuAndQuitEndTheClientWithStatusZero) {
  // Each of the three needs gives a reason when this machine cannot meet it. The first one found
  // skips the test before anything is started.
  for (auto reason :
       {qn::test::Netns::skip_reason(), PrivateDisplay::unavailable(), PrivateBus::unavailable()}) {
    if (reason) {
      GTEST_SKIP() << *reason;
    }
  }
  auto display = PrivateDisplay::start();
  ASSERT_TRUE(display);
  auto bus = PrivateBus::start();
  ASSERT_TRUE(bus);
  // The watcher is on the bus before the client starts, so the tray has something to register
  // with.
  StandInWatcher watcher((*bus)->address(), true);
  const qn::test::Netns ns;
  const TempDir dir;
  const qn::test::PrivateHost host(ns, dir);
  ASSERT_TRUE(host.ready());
  const TempDir home;

  // env -i empties the inherited environment, so the client sees just the variables listed here.
  // HOME is the directory the log is read from at the end.
  auto client =
      host.start({"env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home.path().string(),
                  "DISPLAY=" + (*display)->name(), "DBUS_SESSION_BUS_ADDRESS=" + (*bus)->address(),
                  "QUORVANET_MOCK=1", "LIBGL_ALWAYS_SOFTWARE=1", "ASAN_OPTIONS=detect_leaks=0",
                  QUORVANET_PROGRAM});
  ASSERT_TRUE(client);
  // The tray starts with the first frame.
  for (int i = 0; i < 200 && watcher.registered().empty(); ++i) {
    // 200 rounds of 50 ms give the tray about 10 s. On a timeout the size check below fails and
    // prints the client's output.
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(watcher.registered().size(), 1u) << client->output();
  const std::string name = watcher.registered()[0];

  auto call = [&](std::vector<std::string> args) {
    // The fixed part goes in front of the method and its arguments. The "--" ends busctl's
    // options, so the "-1" passed below is read as a value.
    args.insert(args.begin(),
                {"--json=short", "--", "call", name, "/MenuBar", "com.canonical.dbusmenu"});
    return (*bus)->busctl(std::move(args));
  };
  // Asks for the tree from item 0, the root, at depth -1, which is unlimited, with an empty list
  // of property names. The reply holds a revision first and the layout second, hence index 1.
  const auto answer = call({"GetLayout", "iias", "0", "-1", "0"});
  ASSERT_EQ(answer.status, 0) << answer.output;
  const Item root = item_of(at(member(json(answer.output), "data"), 1));
  ASSERT_EQ(root.labels(), (std::vector<std::string>{"Open Quorvanet", "Quit"}));

  // The id comes from the layout just read, and the label check above has shown that children[1]
  // is Quit.
  EXPECT_EQ(
      call({"Event", "isvu", std::to_string(root.children[1].id), "clicked", "s", "", "0"}).status,
      0);
  // The log is read after the client has ended, so the lines written during shutdown are in it.
  EXPECT_EQ(client->wait(10s), 0) << client->output();
  std::ifstream log(home.path() / ".local" / "share" / "Quorvanet" / "logs" / "quorvanet.log");
  const std::string text(std::istreambuf_iterator<char>(log), {});
  EXPECT_EQ(text.find("panic on thread"), std::string::npos) << text;
  EXPECT_EQ(text.find("tray thread still running"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvanet::tray::test
