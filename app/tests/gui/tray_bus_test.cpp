// The tray on a private session bus: a stand-in watcher and host in the test
// process, busctl as the desktop's side.

#include "tests/gui/tray_bus.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/log_capture.hpp"
#include "tests/fixtures/private_bus.hpp"
#include "tray/pixmap.hpp"
#include "tray/tray.hpp"

// sdbus-c++ 1.2 leaks its sd_bus when a connection cannot be opened (the dead
// address below).
extern "C" const char* __lsan_default_suppressions() { return "leak:sd_bus_new\n"; }

namespace quorvanet::tray {
namespace {

using namespace std::chrono_literals;
using namespace test;
using qn::json::Value;
using qn::test::PrivateBus;

// The connected tool tip names Germany whatever `servers` holds; the expected strings in the tests
// rely on that.
TrayState english_state(bool signed_in, std::uint8_t status = status_off,
                        std::vector<TrayServer> servers = {}) {
  TrayState state;
  state.tool_tip = status == status_on           ? "Quorvanet — connected: Germany"
                   : status == status_connecting ? "Quorvanet — connecting…"
                                                 : "Quorvanet — not connected";
  state.label_open = "Open Quorvanet";
  state.label_connect = "Connect";
  state.label_disconnect = "Disconnect";
  state.label_servers = "Change server";
  state.label_routing = "Routing";
  state.label_devices = "Devices";
  state.label_account = "Account";
  state.label_settings = "Settings";
  state.label_support = "Support";
  state.label_quit = "Quit";
  state.servers = std::move(servers);
  state.signed_in = signed_in;
  state.status = status;
  return state;
}

// The tray runs inside this test process, so the process's own pid is the one in the name.
std::string item_name() { return fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid()); }

// Each test gets a bus of its own, so names and signals cannot leak from one test to the next.
// Tray handles are locals of the test bodies and are gone before bus_ and redraws_, which the
// redraw callback reaches through `this`.
class TrayBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine that cannot run a private bus skips the test; one that can but fails to start it
    // fails the test.
    if (auto reason = PrivateBus::unavailable()) {
      GTEST_SKIP() << *reason;
    }
    auto started = PrivateBus::start();
    ASSERT_TRUE(started) << fmt::format("{:#}", started.error());
    bus_ = std::move(*started);
  }

  std::optional<TrayHandle> spawn(const TrayState& first) {
    TrayOptions options;
    options.bus_address = bus_->address();
    // The counter is atomic because the callback need not run on the test's thread.
    options.redraw = [this] { ++redraws_; };
    return spawn_tray(std::move(options), first);
  }

  // busctl's JSON answer; a failed call fails the test.
  Value busctl(std::vector<std::string> args) {
    // The "--" ends busctl's options; without it an argument such as the depth "-1" would be read
    // as one.
    args.insert(args.begin(), {"--json=short", "--"});
    const auto result = bus_->busctl(args);
    EXPECT_EQ(result.status, 0) << result.output;
    // A method without outputs answers nothing.
    if (result.status != 0 || result.output.find_first_not_of(" \n") == std::string::npos) {
      return Value();
    }
    return json(result.output);
  }
  // busctl wraps a property as {type, data}; the copy returned here is the data alone.
  Value item_property(const std::string& name) {
    return member(busctl({"get-property", item_name(), "/StatusNotifierItem",
                          "org.kde.StatusNotifierItem", name}),
                  "data");
  }
  // The result is the array of the method's outputs, so even a single output has to be taken with
  // at(…, 0).
  Value menu_call(std::vector<std::string> args) {
    args.insert(args.begin(), {"call", item_name(), "/MenuBar", "com.canonical.dbusmenu"});
    return member(busctl(std::move(args)), "data");
  }
  // The revision and the whole tree.
  std::pair<std::int64_t, Item> layout(const std::string& parent = "0",
                                       const std::string& depth = "-1") {
    // The last "0" is the length of the list of property names: an empty list asks for all
    // properties.
    const Value data = menu_call({"GetLayout", "iias", parent, depth, "0"});
    return {integer(at(data, 0)), item_of(at(data, 1))};
  }
  void click(std::int64_t id, const std::string& event = "clicked") {
    // The signature isvu takes the id, the event, a variant (its type "s", then an empty string)
    // and a timestamp of 0. busctl waits for the reply, so tests drain the commands right after a
    // click without sleeping.
    menu_call({"Event", "isvu", std::to_string(id), event, "s", "", "0"});
  }
  bool item_name_on_bus() const {
    // Bypasses the JSON helper, since the plain listing is enough for a text search.
    return bus_->busctl({"list", "--no-pager"}).output.find(item_name()) != std::string::npos;
  }

  std::unique_ptr<PrivateBus> bus_;
  std::atomic<int> redraws_{0};
};

TEST_F(TrayBus, RegistersWithTheWatcherAndPublishesTheItem) {
  // The watcher has to be on the bus before the tray is spawned, because the tray registers with
  // it while starting.
  StandInWatcher watcher(bus_->address(), true);
  auto tray = spawn(english_state(false));
  ASSERT_TRUE(tray);
  // Read without waiting: the registration must be complete by the time spawn() returns.
  EXPECT_EQ(watcher.registered(), std::vector<std::string>{item_name()});

  // The wanted values are JSON text, hence the quotes inside the raw strings. The tool tip is a
  // structure of icon name, pixmaps, title and body, with the state's text in the title.
  const std::vector<std::pair<std::string, std::string>> item = {
      {"Category", R"("ApplicationStatus")"},
      {"Id", R"("Quorvanet")"},
      {"Title", R"("Quorvanet")"},
      {"Status", R"("Active")"},
      {"WindowId", "0"},
      {"IconName", R"("")"},
      {"ItemIsMenu", "false"},
      {"Menu", R"("/MenuBar")"},
      {"ToolTip", R"(["",[],"Quorvanet — not connected",""])"},
      {"OverlayIconName", R"("")"},
      {"OverlayIconPixmap", "[]"},
      {"AttentionIconName", R"("")"},
      {"AttentionIconPixmap", "[]"},
      {"AttentionMovieName", R"("")"},
  };
  for (const auto& [name, want] : item) {
    SCOPED_TRACE(name);
    EXPECT_EQ(item_property(name), json(want));
  }
  // A pixmap is width, height and bytes; this takes the first one offered.
  const Value pixmap = at(item_property("IconPixmap"), 0);
  EXPECT_EQ(integer(at(pixmap, 0)), 48);
  EXPECT_EQ(integer(at(pixmap, 1)), 48);
  const auto* bytes = at(pixmap, 2).get<qn::json::Array>();
  ASSERT_TRUE(bytes);
  // Four bytes a pixel: 48 × 48 × 4 = 9216.
  EXPECT_EQ(bytes->size(), 9216u);

  const std::vector<std::pair<std::string, std::string>> menu = {
      {"Version", "3"},
      {"TextDirection", R"("ltr")"},
      {"Status", R"("normal")"},
      {"IconThemePath", "[]"},
  };
  for (const auto& [name, want] : menu) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        member(busctl({"get-property", item_name(), "/MenuBar", "com.canonical.dbusmenu", name}),
               "data"),
        json(want));
  }
}

// Walks one tray through signed out, signed in without servers and signed in with two, reading the
// menu back after each update, then tries the narrower ways of asking for it.
TEST_F(TrayBus, LayoutFollowsTheStateAtEveryDepth) {
  StandInWatcher watcher(bus_->address(), true);
  auto tray = spawn(english_state(false));
  ASSERT_TRUE(tray);

  auto [revision, root] = layout();
  EXPECT_EQ(root.id, 0);
  EXPECT_EQ(root.text("children-display"), "submenu");
  EXPECT_EQ(root.labels(), (std::vector<std::string>{"Open Quorvanet", "Quit"}));

  tray->update(english_state(true));
  // Waiting for the signal keeps the read below from overtaking the update. It also empties the
  // list, so the next wait cannot be satisfied by this signal.
  ASSERT_EQ(watcher.take_signals(1).size(), 1u);
  std::tie(revision, root) = layout();
  EXPECT_EQ(root.labels(), (std::vector<std::string>{"Connect", "Change server", "--", "Routing",
                                                     "Devices", "Account", "Settings", "Support",
                                                     "--", "Open Quorvanet", "Quit"}));
  const Item* servers = root.child_labelled("Change server");
  ASSERT_TRUE(servers);
  // With no servers the entry stays in the menu but is disabled and has no children.
  EXPECT_EQ(servers->properties.at("enabled"), Value(false));
  EXPECT_TRUE(servers->children.empty());

  tray->update(english_state(true, status_off,
                             {{"Germany · 42 ms", "de", false}, {"Nether_lands", "nl", true}}));
  ASSERT_EQ(watcher.take_signals(1).size(), 1u);
  std::tie(revision, root) = layout();
  // Looked up again because assigning `root` destroyed the tree the old pointer led into.
  servers = root.child_labelled("Change server");
  ASSERT_TRUE(servers);
  EXPECT_EQ(servers->properties.at("enabled"), Value(true));
  ASSERT_EQ(servers->children.size(), 2u);
  const Item& germany = servers->children[0];
  const Item& netherlands = servers->children[1];
  EXPECT_EQ(germany.text("label"), "Germany · 42 ms");
  EXPECT_EQ(netherlands.text("label"), "Nether__lands") << "an underscore is not an access key";
  EXPECT_EQ(germany.text("toggle-type"), "checkmark");
  // The state follows the third field of TrayServer: false for Germany gives 0, true for the
  // Netherlands gives 1.
  EXPECT_EQ(integer(germany.properties.at("toggle-state")), 0);
  EXPECT_EQ(integer(netherlands.properties.at("toggle-state")), 1);

  // Depth 0 is the item alone, 1 its children without theirs; names filter properties.
  EXPECT_TRUE(layout("0", "0").second.children.empty());
  const Item shallow = layout("0", "1").second;
  ASSERT_TRUE(shallow.child_labelled("Change server"));
  EXPECT_TRUE(shallow.child_labelled("Change server")->children.empty());
  // Starting from the submenu's id instead of 0 returns that branch, with its two countries.
  EXPECT_EQ(layout(std::to_string(servers->id), "-1").second.children.size(), 2u);
  // The list of names now has one entry, "label".
  const Value labels_only = menu_call({"GetLayout", "iias", "0", "-1", "1", "label"});
  const Item filtered = item_of(at(labels_only, 1));
  // The root has no label, so nothing of it passes the filter, while its last child, "Quit", keeps
  // exactly one property.
  EXPECT_TRUE(filtered.properties.empty());
  EXPECT_EQ(filtered.children.back().properties.size(), 1u);

  // Calls the bus directly because the busctl() helper would count the expected error status as a
  // test failure.
  const auto unknown =
      bus_->busctl({"--", "call", item_name(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                    "iias", "999", "-1", "0"});
  EXPECT_NE(unknown.status, 0);
  EXPECT_NE(unknown.output.find("no menu item 999"), std::string::npos) << unknown.output;

  // The single output is a variant, which busctl shows with its type inside the array of outputs.
  EXPECT_EQ(menu_call({"GetProperty", "is", std::to_string(germany.id), "label"}),
            json(R"([{"type":"s","data":"Germany · 42 ms"}])"));
  // The signature aias is two counted lists: three ids, then one name. Two of the ids exist, so
  // two entries come back.
  const Value group = menu_call({"GetGroupProperties", "aias", "3", std::to_string(germany.id),
                                 "999", std::to_string(netherlands.id), "1", "toggle-state"});
  EXPECT_EQ(at(group, 0).get<qn::json::Array>()->size(), 2u) << "the unknown id is left out";
}

TEST_F(TrayBus, ClicksSendTheirCommandsAndOldIdsNeverPickAnotherCountry) {
  StandInWatcher watcher(bus_->address(), true);
  auto tray = spawn(
      english_state(true, status_off, {{"Germany", "de", false}, {"Netherlands", "nl", false}}));
  ASSERT_TRUE(tray);
  const Item root = layout().second;
  const Item& servers = *root.child_labelled("Change server");
  const std::int64_t germany = servers.children[0].id;
  const std::int64_t netherlands = servers.children[1].id;
  // Dereferences the lookup unchecked, so it may be used only with labels that are in this menu.
  auto id_of = [&](const std::string& label) { return root.child_labelled(label)->id; };

  struct Case {
    const char* name;
    std::int64_t id;
    std::string event;
    std::vector<TrayCommand> want;
  };
  // The rows with an empty `want` check that an event which is not a click, an unknown id, a
  // separator and the submenu itself do nothing. The separator is child 2, after "Connect" and
  // "Change server".
  const std::vector<Case> cases = {
      {"quit", id_of("Quit"), "clicked", {command::Quit{}}},
      {"hovered", id_of("Quit"), "hovered", {}},
      {"unknown id", 999, "clicked", {}},
      {"a separator", root.children[2].id, "clicked", {}},
      {"the submenu", servers.id, "clicked", {}},
      {"connect", id_of("Connect"), "clicked", {command::ToggleConnection{}}},
      {"routing", id_of("Routing"), "clicked", {command::Open{gui::screen::Route{}}}},
      {"support", id_of("Support"), "clicked", {command::Open{gui::screen::Support{}}}},
      {"open", id_of("Open Quorvanet"), "clicked", {command::Show{}}},
      {"a country", germany, "clicked", {command::ConnectCountry{"de"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Draining empties the queue, but the redraw count has to be reset by hand for each case.
    redraws_ = 0;
    click(c.id, c.event);
    EXPECT_EQ(drain_tray_commands(*tray), c.want);
    // One redraw is expected for each command and none without one: 1 for "quit", 0 for "hovered".
    EXPECT_EQ(redraws_.load(), static_cast<int>(c.want.size()));
  }

  // Activating the icon itself, here at position 10, 20, has the same effect as the "Open
  // Quorvanet" entry.
  busctl({"call", item_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
          "ii", "10", "20"});
  EXPECT_EQ(drain_tray_commands(*tray), std::vector<TrayCommand>{command::Show{}});
  // Sends two events in one call. The answer lists the ids that were not found, here 998, and the
  // known one must still take effect.
  const Value unknown = menu_call({"EventGroup", "a(isvu)", "2", std::to_string(id_of("Quit")),
                                   "clicked", "s", "", "0", "998", "clicked", "s", "", "0"});
  EXPECT_EQ(unknown, json("[[998]]"));
  EXPECT_EQ(drain_tray_commands(*tray), std::vector<TrayCommand>{command::Quit{}});

  // A new list sorts Austria first and drops the Netherlands: a click from the menu
  // drawn before still means Germany, and the Netherlands' id means nothing.
  tray->update(
      english_state(true, status_off, {{"Austria", "at", false}, {"Germany", "de", true}}));
  ASSERT_EQ(watcher.take_signals(1).size(), 1u);
  const Item root_now = layout().second;
  const Item& now = *root_now.child_labelled("Change server");
  // Germany moved from index 0 to 1 and kept its id, so ids follow the country and not the
  // position.
  EXPECT_EQ(now.children[1].id, germany);
  // Were the Netherlands' id handed to Austria, a click in a menu drawn earlier would connect to
  // the wrong country.
  EXPECT_NE(now.children[0].id, netherlands);
  click(germany);
  click(netherlands);
  // Two clicks, one command: the one on the dropped id is ignored.
  EXPECT_EQ(drain_tray_commands(*tray), std::vector<TrayCommand>{command::ConnectCountry{"de"}});
}

TEST_F(TrayBus, SignalsOnlyWhatChanged) {
  StandInWatcher watcher(bus_->address(), true);
  const std::vector<TrayServer> one = {{"Germany", "de", true}};
  auto tray = spawn(english_state(true, status_off, one));
  ASSERT_TRUE(tray);
  // Later revisions are checked relative to this one, so the test does not depend on where the
  // counting starts.
  const std::int64_t first_revision = layout().first;

  tray->update(english_state(true, status_off, one));
  // Proving that nothing comes takes the whole wait, hence one shorter than the default.
  EXPECT_TRUE(watcher.take_signals(1, 300ms).empty()) << "the same state is no change";

  tray->update(english_state(true, status_on, one));
  auto seen = watcher.take_signals(3);
  // Sorted because the order in which the signals arrive is not part of what is tested.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"LayoutUpdated " + std::to_string(first_revision + 1),
                                            "NewIcon", "NewToolTip"}));
  EXPECT_EQ(item_property("ToolTip"), json(R"(["",[],"Quorvanet — connected: Germany",""])"));
  const Value icon = item_property("IconPixmap");
  const auto* violet = at(at(icon, 0), 2).get<qn::json::Array>();
  ASSERT_TRUE(violet);
  // The byte offset of row 22, column 24, a point inside the drawn shape: with 48 pixels a row,
  // (22 × 48 + 24) × 4 = 4320.
  const std::size_t inside = (22 * icon_size + 24) * 4;
  // Pixels are alpha, red, green, blue: an opaque 123, 91, 255.
  EXPECT_EQ(Value(qn::json::Array(violet->begin() + inside, violet->begin() + inside + 4)),
            json("[255,123,91,255]"));

  // Connecting after connected: the icon greys again, the menu still offers Disconnect.
  tray->update(english_state(true, status_connecting, one));
  // Returns as soon as two signals are in. A layout signal arriving after them would show up in
  // the next check, which allows exactly one.
  seen = watcher.take_signals(2);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"NewIcon", "NewToolTip"}));

  // Only the list: the layout alone, at a higher revision.
  tray->update(english_state(true, status_connecting, {{"Germany · 42 ms", "de", true}}));
  // Asks for two signals while expecting one, so the wait runs its full 500 ms and a surplus
  // signal would be caught. The revision has risen by two in all: once on connecting to Germany,
  // once for the new list.
  EXPECT_EQ(watcher.take_signals(2, 500ms),
            std::vector<std::string>{"LayoutUpdated " + std::to_string(first_revision + 2)});
  EXPECT_EQ(layout().first, first_revision + 2);
}

// Each case breaks one thing the tray needs at startup and expects the same outcome: no handle,
// one warning giving the reason, and no name left behind.
TEST_F(TrayBus, FailuresWarnOnceAndLeaveNoNameOnTheBus) {
  struct Case {
    const char* name;
    std::optional<bool> watcher_host;  // none: no watcher
    bool dead_address;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"dead address", true, true, "Failed to open bus"},
      {"no watcher", std::nullopt, false, "failed to register to the StatusNotifierWatcher: "},
      {"no host", false, false, "no StatusNotifierHost exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew in each round and destroyed at its end, which gives up the watcher's name; the "no
    // watcher" case depends on that.
    std::optional<StandInWatcher> watcher;
    if (c.watcher_host) {
      watcher.emplace(bus_->address(), *c.watcher_host);
    }
    // Starts after the watcher is up and before the tray is spawned, so it holds this case's lines
    // alone.
    qn::log::Capture log;
    TrayOptions options;
    options.bus_address =
        c.dead_address ? "unix:path=/nonexistent/quorvanet-test/bus" : bus_->address();
    EXPECT_FALSE(spawn_tray(std::move(options), english_state(false)));
    std::vector<std::string> warnings;
    for (const auto& line : log.lines()) {
      // Filters on level and source, so lines of other levels or modules do not count towards the
      // one warning.
      if (line.find(" WARN  quorvanet::tray: ") != std::string::npos) {
        warnings.push_back(line);
      }
    }
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(log.lines());
    // The source prefix is part of the search, so the wanted text must stand at the start of the
    // message.
    EXPECT_NE(warnings[0].find("quorvanet::tray: " + c.want), std::string::npos) << warnings[0];
    EXPECT_FALSE(item_name_on_bus());
  }
}

TEST_F(TrayBus, DroppingTheHandleJoinsInTimeAndFreesTheName) {
  StandInWatcher watcher(bus_->address(), true);
  auto tray = spawn(english_state(true));
  ASSERT_TRUE(tray);
  // Checked first, so that the name's absence at the end shows it was released and not that it was
  // missing all along.
  ASSERT_TRUE(item_name_on_bus());
  const auto before = std::chrono::steady_clock::now();
  // Destroying the handle blocks until the tray has shut down; the time limit catches a thread
  // that does not wake up promptly.
  tray.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_FALSE(item_name_on_bus());
}

TEST_F(TrayBus, ALostBusEndsTheThreadWithOneWarningAndTheHandleStillDrops) {
  // Held in an optional so it can be destroyed in the middle of the test, before the bus is
  // stopped.
  std::optional<StandInWatcher> watcher(std::in_place, bus_->address(), true);
  auto tray = spawn(english_state(true));
  ASSERT_TRUE(tray);
  watcher.reset();  // its own event loop would not survive the bus
  // Opened after the startup, so whatever the tray logged then is not counted at the end.
  qn::log::Capture log;
  bus_->stop();
  // The tray has to notice the loss by itself: nothing is sent to it between stopping the bus and
  // this wait.
  EXPECT_TRUE(log.wait_for("quorvanet::tray", "", 5s)) << "a warning names the bus error";
  tray->update(english_state(false));  // nobody serves it any more; nothing breaks
  const auto before = std::chrono::steady_clock::now();
  tray.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  // Counts lines of every level, so neither the late update nor dropping the handle may log
  // anything more.
  EXPECT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace quorvanet::tray
