// The default browser opener with the real xdg-open: no desktop, and BROWSER naming
// a script of the test's that plays the browser. Addresses that are not plain web
// ones never start anything.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "api/web_signin/sign_in.hpp"
#include "api/xdg_opener.hpp"
#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::api {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until `done()` holds or 20 s have passed. Scripts of another process leave
// files behind and nothing signals that: look again shortly.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class XdgOpenerInterop : public ::testing::Test {
 protected:
  // An executable Python script in the test's directory.
  std::string script(const std::string& name, const std::string& body) const {
    const auto path = dir_.write(name, fmt::format("#!{}\n{}", test::kPython, body));
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
  // xdg-open with no desktop to ask, so it turns to BROWSER.
  static XdgOpenerOptions with_browser(const std::string& browser) {
    XdgOpenerOptions options;
    for (const char* name :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
          "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DISPLAY", "WAYLAND_DISPLAY",
          "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
      options.extra_env.emplace_back(name, "");
    }
    options.extra_env.emplace_back("BROWSER", browser);
    return options;
  }
  std::string file(const std::string& name) const { return (dir_.path() / name).string(); }

  test::TempDir dir_;
};

TEST_F(XdgOpenerInterop, SignInPageReachesTheListenerThroughTheBrowser) {
  // Plays the web site too: sends the browser straight back with a grant.
  const std::string browser = script("browser", fmt::format(R"py(
import os, sys, urllib.parse, urllib.request
query = urllib.parse.parse_qs(urllib.parse.urlsplit(sys.argv[1]).query)
back = "http://127.0.0.1:%s/?grant=%s" % (query["port"][0], "ab" * 32)
with urllib.request.urlopen(back, timeout=20) as reply:
    open("{0}.part", "w").write("%d, %d argument(s)" % (reply.status, len(sys.argv) - 1))
os.rename("{0}.part", "{0}")
)py",
                                                            file("answer")));
  const auto result =
      web_signin::sign_in("http://127.0.0.1:9/", {"done", "body", "cancelled", "failed"},
                          std::make_shared<std::atomic<bool>>(false), 60s,
                          {.opener = std::make_shared<XdgOpener>(with_browser(browser))});
  ASSERT_TRUE(result) << fmt::format("{}", result.error());
  EXPECT_EQ(result->grant.substr(0, 4), "abab");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(file("answer")); }));
  EXPECT_EQ(read_file(file("answer")), "200, 1 argument(s)");
}

TEST_F(XdgOpenerInterop, AddressesOtherThanPlainWebOnesStartNothing) {
  // Stands in for xdg-open: any start would leave a line.
  const std::string recorder = script(
      "recorder", fmt::format("import sys\nopen('{}', 'a').write(repr(sys.argv[1:]) + '\\n')\n",
                              file("started")));
  XdgOpener opener({.program = recorder, .extra_env = {}});
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "-h", "https://a b",
                          "https://a\nb", "https://a\x7f", "http:/a", "ftp://a", "", "https:"}) {
    SCOPED_TRACE(url);
    const auto opened = opener.open(url);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), IoKind::InvalidInput);
  }
  EXPECT_FALSE(std::filesystem::exists(file("started")));

  ASSERT_TRUE(opener.open("HTTPS://Web.example/p?q=\u00e9#f"));
  ASSERT_TRUE(opener.open("http://a"));
  EXPECT_EQ(read_file(file("started")), "['HTTPS://Web.example/p?q=\u00e9#f']\n['http://a']\n");
}

TEST_F(XdgOpenerInterop, BrowserFailingOrMissingProgramIsAFailure) {
  XdgOpener failing(with_browser(script("browser", "import sys\nsys.exit(1)\n")));
  const auto opened = failing.open("https://web.example/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(fmt::format("{}", opened.error()), "/usr/bin/xdg-open ended with exit status: 3");

  XdgOpener missing({.program = file("no-such-program"), .extra_env = {}});
  const auto started = missing.open("https://web.example/");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), IoKind::NotFound) << fmt::format("{:#}", started.error());
}

TEST_F(XdgOpenerInterop, BrowserStillRunningAfterTheWaitCountsAndIsReaped) {
  // xdg-open waits for this browser, which tells the test xdg-open's pid.
  const std::string browser = script("browser", fmt::format(R"py(
import os, time
open("{0}.part", "w").write(str(os.getppid()))
os.rename("{0}.part", "{0}")
time.sleep(5)
)py",
                                                            file("pid")));
  XdgOpener opener(with_browser(browser));
  ASSERT_TRUE(opener.open("https://web.example/"));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(file("pid")); }));
  const std::string proc = "/proc/" + read_file(file("pid"));
  EXPECT_TRUE(std::filesystem::exists(proc)) << "xdg-open ended within the wait";

  // Gone from the process table once the browser ends: reaped, not a zombie.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(proc); }))
      << read_file(proc + "/stat");
}

}  // namespace
}  // namespace qn::api
