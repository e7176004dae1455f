// The tray's GUI side without a bus: the state built from the App, its equality,
// the icon's pixels, and what App::tray_tick does with the tray's commands.

#include <gtest/gtest.h>

#include <functional>

#include "base/log_capture.hpp"
#include "gui/shell/app.hpp"
#include "tests/app_rig.hpp"
#include "tests/country_lists.hpp"
#include "tray/pixmap.hpp"
#include "tray/tray.hpp"

// sdbus-c++ 1.2 leaks its sd_bus when a connection cannot be opened; the failed
// start below must not fail the whole binary for it.
extern "C" const char* __lsan_default_suppressions() { return "leak:sd_bus_new\n"; }

namespace quorvanet::gui {
namespace {

namespace cmd = qn::backend::command;
using qn::backend::BackendCommand;
using test::country;
using test::StartRig;
using tray::TrayHandle;
using tray::TrayOptions;
using tray::TrayServer;
using tray::TrayState;

// A window that records the requests the tray's commands make of it.
class RecordingWindow final : public WindowControl {
 public:
  // Only raise() and close() are counted; the other overrides do nothing or return a fixed value.
  int raised = 0;
  int closed = 0;

  bool maximized() const override { return false; }
  void set_maximized(bool) override {}
  void minimize() override {}
  void close() override { ++closed; }
  void raise() override { ++raised; }
  void begin_move() override {}
  void begin_resize(ResizeEdge) override {}
  void set_cursor(PointerShape) override {}
  void request_redraw() override {}
  void request_redraw_after(std::chrono::milliseconds) override {}
  // A fixed instant, so time stands still for whatever asks this window.
  Instant now() const override { return {}; }
  void capture(std::filesystem::path, CaptureDone) override {}
};

// One App serves all the rows; only its language and connection change between them. The
// connection holds the country code "de", and the tool tip must show that country's name in the
// language of the row.
TEST(TrayState, ToolTipFollowsTheConnectionInBothLanguages) {
  StartRig rig;
  App app = rig.start();
  const Instant since{};
  struct Case {
    const char* name;
    Lang lang;
    ConnectionState connection;
    std::string want;
    std::uint8_t status;
  };
  const std::vector<Case> cases = {
      {"off", Lang::En, connection::Disconnected{}, "Quorvanet — not connected", 0},
      {"connecting", Lang::En, connection::Connecting{}, "Quorvanet — connecting…", 1},
      {"on", Lang::En, connection::Connected{"de", "1.2.3.4", since},
       "Quorvanet — connected: Germany", 2},
      {"off ru", Lang::Ru, connection::Disconnected{}, "Quorvanet — не подключено", 0},
      {"connecting ru", Lang::Ru, connection::Connecting{}, "Quorvanet — подключение…", 1},
      {"on ru", Lang::Ru, connection::Connected{"de", "1.2.3.4", since},
       "Quorvanet — подключено: Германия", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.lang = c.lang;
    app.connection = c.connection;
    const TrayState state = TrayState::from_app(app);
    EXPECT_EQ(state.tool_tip, c.want);
    EXPECT_EQ(state.status, c.status);
  }
  // The menu labels are part of the state too, so they must follow the language along with the
  // tool tip.
  app.lang = Lang::Ru;
  const TrayState ru = TrayState::from_app(app);
  EXPECT_EQ(ru.label_open, "Открыть Quorvanet");
  EXPECT_EQ(ru.label_routing, "Маршрутизация");
  EXPECT_EQ(ru.label_quit, "Выход");
}

// The order is that of the UTF-8 bytes: "Å" starts with 0xC3, above every ASCII letter, so Åland
// comes after the Netherlands although a reader might look for it under A. The latency is only
// added to the label and has no say in the order.
TEST(TrayState, ServersSortByNameBytesBeforeTheirLatencies) {
  StartRig rig;
  App app = rig.start();
  app.lang = Lang::En;
  // Given out of order on purpose. "ax" has no latency entry at all and "fr" has an empty one, and
  // both must show the bare name.
  app.countries = {country("ax"), country("nl"), country("de"), country("fr")};
  // A fast country sorts no earlier; a failed test shows the name alone.
  app.latencies = {{"nl", 5}, {"de", 42}, {"fr", std::nullopt}};
  app.config.selected_country = "nl";

  const auto servers = TrayState::from_app(app).servers;
  EXPECT_EQ(servers, (std::vector<TrayServer>{{"France", "fr", false},
                                              {"Germany · 42 ms", "de", false},
                                              {"Netherlands · 5 ms", "nl", true},
                                              {"Åland Islands", "ax", false}}));

  // The latencies are still filled in here, so this shows that the list is made from the countries
  // alone.
  app.countries.clear();
  EXPECT_TRUE(TrayState::from_app(app).servers.empty());
}

// The rig starts without a token, and setting one in the config is enough; no connection is
// needed.
TEST(TrayState, SignedInFollowsTheSessionToken) {
  StartRig rig;
  App app = rig.start();
  EXPECT_FALSE(TrayState::from_app(app).signed_in);
  app.config.token = "tok";
  EXPECT_TRUE(TrayState::from_app(app).signed_in);
}

// Each row changes one field in a fresh copy of base, so a field that the comparison forgets fails
// under its own name. A field added to TrayState needs a row here as well.
TEST(TrayState, EqualityNoticesEveryField) {
  TrayState base;
  base.tool_tip = "tip";
  base.label_open = "open";
  // One server must be present, because three of the rows change servers[0].
  base.servers = {{"Germany", "de", false}};
  const std::vector<std::pair<const char*, std::function<void(TrayState&)>>> rows = {
      {"tool tip", [](TrayState& s) { s.tool_tip = "other"; }},
      {"label_open", [](TrayState& s) { s.label_open = "other"; }},
      {"label_connect", [](TrayState& s) { s.label_connect = "x"; }},
      {"label_disconnect", [](TrayState& s) { s.label_disconnect = "x"; }},
      {"label_servers", [](TrayState& s) { s.label_servers = "x"; }},
      {"label_routing", [](TrayState& s) { s.label_routing = "x"; }},
      {"label_devices", [](TrayState& s) { s.label_devices = "x"; }},
      {"label_account", [](TrayState& s) { s.label_account = "x"; }},
      {"label_settings", [](TrayState& s) { s.label_settings = "x"; }},
      {"label_support", [](TrayState& s) { s.label_support = "x"; }},
      {"label_quit", [](TrayState& s) { s.label_quit = "x"; }},
      {"server label", [](TrayState& s) { s.servers[0].label = "Germany · 42 ms"; }},
      {"server code", [](TrayState& s) { s.servers[0].code = "at"; }},
      {"server current", [](TrayState& s) { s.servers[0].current = true; }},
      {"one more server",
       [](TrayState& s) {
         s.servers.push_back({"France", "fr", false});
       }},
      {"signed_in", [](TrayState& s) { s.signed_in = true; }},
      {"status", [](TrayState& s) { s.status = tray::status_connecting; }},
  };
  // Guards against a comparison that calls everything different, which would pass all the rows
  // below.
  EXPECT_TRUE(tray::tray_state_eq(base, base));
  for (const auto& [name, change] : rows) {
    SCOPED_TRACE(name);
    TrayState changed = base;
    change(changed);
    EXPECT_FALSE(tray::tray_state_eq(base, changed));
  }
}

// Rows follow one another from the top, four bytes to a pixel in the order alpha, red, green,
// blue. With 48 pixels to a row, (24, 22) starts at (22 * 48 + 24) * 4 = 4320.
std::array<std::uint8_t, 4> pixel(const std::vector<std::uint8_t>& icon, int x, int y) {
  const std::size_t at = (std::size_t(y) * tray::icon_size + x) * 4;
  return {icon[at], icon[at + 1], icon[at + 2], icon[at + 3]};
}

TEST(TrayIcon, BoltInStraightArgbPerStatus) {
  using Pixel = std::array<std::uint8_t, 4>;
  struct Case {
    const char* name;
    std::uint8_t status;
    Pixel inside;
  };
  const std::vector<Case> cases = {
      {"off", tray::status_off, {255, 142, 142, 163}},
      {"connecting", tray::status_connecting, {255, 142, 142, 163}},
      {"on", tray::status_on, {255, 123, 91, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& icon = tray::tray_icon(c.status);
    // 48 * 48 pixels of four bytes each.
    ASSERT_EQ(icon.size(), 9216u);
    // (24, 22) lies well inside the bolt's middle; the corner is outside.
    EXPECT_EQ(pixel(icon, 24, 22), c.inside);
    EXPECT_EQ(pixel(icon, 0, 0), (Pixel{0, 0, 0, 0}));
    // Every partly covered pixel keeps the full colour bytes: nothing premultiplied.
    int partial = 0;
    for (int y = 0; y < tray::icon_size; ++y) {
      for (int x = 0; x < tray::icon_size; ++x) {
        const Pixel p = pixel(icon, x, y);
        // Alpha 0 is outside the bolt and 255 is fully covered; the edge pixels in between are the
        // ones that would show premultiplied colour.
        if (p[0] != 0 && p[0] != 255) {
          ++partial;
          EXPECT_EQ((Pixel{c.inside[0], p[1], p[2], p[3]}), c.inside) << x << "," << y;
          // Recovers the sample count k from the alpha and computes the alpha again. For k = 5 the
          // alpha is 1275 / 16 = 79; then 79 * 16 / 255 = 4, plus one is 5, which gives 79 again.
          // The plus one makes up for the rounding down, which happens for every k from 1 to 15.
          EXPECT_EQ(p[0], (p[0] * 16 / 255 + 1) * 255 / 16) << "alpha is k * 255 / 16";
        }
      }
    }
    // Without an edge pixel the checks in the loop would never have run.
    EXPECT_GT(partial, 0);
  }
  // Compares addresses, not pixels: both statuses must return the same stored icon.
  EXPECT_EQ(&tray::tray_icon(tray::status_off), &tray::tray_icon(tray::status_connecting));
}

// An App whose tray is a handle without a thread: the test sends its commands.
struct TrayRig {
  // The token makes the App signed in from the start. The seam keeps a pointer to this rig, so a
  // TrayRig must stay where it was built.
  TrayRig() {
    rig.write_config("token = \"tok\"\n");
    auto seams = rig.seams();
    seams.start_tray = [this](TrayOptions, const TrayState& first) {
      ++spawns;
      auto [handle, sender] = TrayHandle::detached_for_test(first);
      // Empty until the seam has run, so the tests tick once before their first click.
      commands.emplace(std::move(sender));
      return std::optional<TrayHandle>(std::move(handle));
    };
    app.emplace(App::create(
        {}, [] {}, std::move(seams)));
    app->countries = {country("de"), country("nl")};
    // Drops whatever was sent up to here, so that a later sent() shows only what the test itself
    // caused.
    rig.sent();
  }
  // Only queues the command, as a click in the tray would; it takes effect in the next tray_tick.
  // The wake-up callback is empty because the tests tick by hand.
  void click(tray::TrayCommand command) {
    tray::send_tray_command(*commands, std::move(command), [] {});
  }

  // Declared before app, and so destroyed after it.
  StartRig rig;
  int spawns = 0;
  std::optional<tray::TrayCommands::Sender> commands;
  std::optional<App> app;
  RecordingWindow window;
};

// The second tick must not start another tray. After that, a changed connection reaches the handle
// with the next tick, without a restart.
TEST(TrayTick, StartsOnceAndHandsOnlyChangedStates) {
  TrayRig t;
  t.app->tray_tick(t.window);
  t.app->tray_tick(t.window);
  EXPECT_EQ(t.spawns, 1);
  ASSERT_TRUE(t.app->tray);
  EXPECT_EQ(t.app->tray->last_state(), TrayState::from_app(*t.app));
  t.app->connection = connection::Connecting{};
  t.app->tray_tick(t.window);
  EXPECT_EQ(t.app->tray->last_state().status, tray::status_connecting);
}

// An open or half-open connection is dropped first, so two commands go out, Disconnect and then
// Connect. From the disconnected state only Connect is sent.
TEST(TrayTick, ConnectCountryReconnectsToTheChosenCountry) {
  struct Case {
    const char* name;
    ConnectionState before;
    std::size_t disconnects;
  };
  const std::vector<Case> cases = {
      {"connected", connection::Connected{"de", "1.2.3.4", Instant{}}, 1},
      {"connecting", connection::Connecting{}, 1},
      {"disconnected", connection::Disconnected{}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayRig t;
    t.app->tray_tick(t.window);
    // Set after the first tick, so the tray is already running when the connection changes.
    t.app->connection = c.before;
    t.click(tray::command::ConnectCountry{"nl"});
    t.app->tray_tick(t.window);

    const auto sent = t.rig.sent();
    ASSERT_EQ(sent.size(), c.disconnects + 1);
    if (c.disconnects == 1) {
      EXPECT_EQ(sent[0], BackendCommand(cmd::Disconnect{}));
    }
    const auto* connect = std::get_if<cmd::Connect>(&sent.back());
    ASSERT_TRUE(connect);
    ASSERT_FALSE(connect->countries.empty());
    EXPECT_EQ(connect->countries.front(), "NL");  // the back end takes codes upper-cased
    // The config keeps the code in lower case, as the tray sent it; only the command to the back
    // end is changed.
    EXPECT_EQ(t.app->config.selected_country, "nl");
    // The choice must reach the file on disk as well as the config in memory.
    EXPECT_NE(t.rig.config_text()->find("selected_country = \"nl\""), std::string::npos);
  }
}

// Both clicks are handled in a single tick, and each raises the window.
TEST(TrayTick, ShowAndOpenRaiseTheWindowAndOpenOnlyWhenSignedIn) {
  TrayRig t;
  t.app->tray_tick(t.window);
  t.click(tray::command::Show{});
  t.click(tray::command::Open{screen::Devices{}});
  t.app->tray_tick(t.window);
  EXPECT_EQ(t.window.raised, 2);
  EXPECT_EQ(t.app->screen, Screen(screen::Devices{}));

  // Without a token Open still raises the window, the third time, but the screen stays on Devices.
  t.app->config.token.reset();
  t.click(tray::command::Open{screen::Support{}});
  t.app->tray_tick(t.window);
  EXPECT_EQ(t.window.raised, 3);
  EXPECT_EQ(t.app->screen, Screen(screen::Devices{}));
  EXPECT_TRUE(t.rig.sent().size() == 1) << "only the Devices screen's load";
}

// The status starts at 3 to prove that Quit overwrites it, and the exit goes through the window's
// close().
TEST(TrayTick, QuitTakesTheWindowsExitPathWithStatusZero) {
  TrayRig t;
  t.app->tray_tick(t.window);
  t.app->exit_status = 3;
  t.click(tray::command::Quit{});
  t.app->tray_tick(t.window);
  EXPECT_EQ(t.window.closed, 1);
  EXPECT_EQ(t.app->exit_status, 0);
}

TEST(TrayTick, ScreenshotModeStartsNoTray) {
  StartRig rig;
  auto seams = rig.seams();
  int spawns = 0;
  // Counts calls even though it returns no handle, so an attempted start would be noticed.
  seams.start_tray = [&](TrayOptions, const TrayState&) {
    ++spawns;
    return std::optional<TrayHandle>();
  };
  entry::LaunchValues launch;
  launch.screenshot = entry::ScreenshotJob{"/nowhere/shot.png", "home"};
  App app = App::create(
      launch, [] {}, std::move(seams));
  RecordingWindow window;
  app.tray_tick(window);
  EXPECT_EQ(spawns, 0);
  // The flag stays false as well: the start is skipped, not tried and failed.
  EXPECT_FALSE(app.tray_started);
}

// Uses the real spawn_tray with a bus address that leads nowhere. The tray stays empty while
// tray_started is true, so the flag marks the attempt and not its success, and the later frames do
// not try again.
TEST(TrayTick, AFailedStartWarnsOnceOverManyFrames) {
  qn::log::Capture log;
  StartRig rig;
  auto seams = rig.seams();
  seams.start_tray = [](TrayOptions options, const TrayState& first) {
    options.bus_address = "unix:path=/nonexistent/quorvanet-test/bus";
    return tray::spawn_tray(std::move(options), first);
  };
  App app = App::create(
      {}, [] {}, std::move(seams));
  RecordingWindow window;
  for (int frame = 0; frame < 20; ++frame) {
    app.tray_tick(window);
  }
  EXPECT_FALSE(app.tray);
  EXPECT_TRUE(app.tray_started);
  int warnings = 0;
  for (const auto& line : log.lines()) {
    // Counts only lines with the tray's log prefix, so messages from other parts do not disturb
    // the total.
    warnings += line.find("quorvanet::tray:") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(warnings, 1) << ::testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace quorvanet::gui
