// The Devices screen without a window: the row texts, the sign-in code's
// countdown, and what its clicks post over channels the test holds.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "gui/screens/devices/device_text.hpp"
#include "tests/app_rig.hpp"

namespace quorvanet::gui {
namespace {

namespace cmd = qn::backend::command;
using namespace std::chrono_literals;
using qn::api::DeviceInfo;
using qn::backend::BackendCommand;

// These tests compare the Devices screen's text functions with tables of inputs and wanted
// strings, then call the App's click methods and read back the commands they post. The text tests
// pass everything in, including the time, so no real clock matters. The click tests go through
// DevicesRig, whose sent() hands over only what was posted since the previous call. Each expected
// vector is therefore the effect of the clicks just before it.
DeviceInfo device(std::optional<std::string> name, std::optional<std::string> platform,
                  std::string source = "app") {
  DeviceInfo d;
  d.name = std::move(name);
  d.platform = std::move(platform);
  d.source = std::move(source);
  return d;
}

// The title takes the first source that yields something: trimmed name, source "happ", listed
// platform, then the translated word for a device. An "ios" device with source "happ" and no name
// becomes "Happ", but the name "Phone" would beat both.
TEST(DeviceTitle, NameThenPlatformLabelThenDevice) {
  struct Case {
    const char* name;
    DeviceInfo device;
    Lang lang;
    std::string want;
  };
  // Blank covers the no-break space as well as ASCII blanks. Platforms match in any letter case
  // but are not trimmed, so "WINDOWS" is found and " ios" is not.
  const std::vector<Case> cases = {
      {"the name trimmed", device("  Work laptop\t", "linux"), Lang::En, "Work laptop"},
      {"a blank name falls back to the platform", device(" \u00A0 ", "MacOS"), Lang::En, "macOS"},
      {"the happ source wins over the platform", device(std::nullopt, "ios", "happ"), Lang::En,
       "Happ"},
      {"a name wins over the happ source", device("Phone", "ios", "happ"), Lang::En, "Phone"},
      {"the platform happ needs no source", device(std::nullopt, "HAPP"), Lang::En, "Happ"},
      {"upper-case platform", device("", "WINDOWS"), Lang::En, "Windows"},
      {"an empty platform", device(std::nullopt, ""), Lang::En, "Device"},
      {"no platform", device(std::nullopt, std::nullopt), Lang::Ru, "Устройство"},
      {"an unlisted platform", device(std::nullopt, "beos"), Lang::En, "Device"},
      {"a platform with blanks is not trimmed", device(std::nullopt, " ios"), Lang::En, "Device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device_title(c.lang, c.device), c.want);
  }
}

// Each unit starts exactly at its boundary and rounds down: 3599 / 60 gives 59 minutes, 3600 gives
// 1 hour, 86399 / 3600 gives 23 hours. A negative age reads as now. The current device shows no
// age, yet still takes the inactive suffix.
TEST(DeviceSeenLine, BoundariesPluralsAndTheInactiveSuffix) {
  struct Case {
    std::int64_t seen_ago;
    bool active;
    bool current;
    Lang lang;
    std::string want;
  };
  // The Russian rows cover the three plural forms, and 21 takes the singular form like 1.
  const std::vector<Case> cases = {
      {-5, true, false, Lang::En, "Active now"},
      {59, true, false, Lang::En, "Active now"},
      {60, true, false, Lang::En, "Seen 1 min ago"},
      {3599, true, false, Lang::En, "Seen 59 min ago"},
      {3600, true, false, Lang::En, "Seen 1 hour ago"},
      {7200, false, false, Lang::En, "Seen 2 hours ago · inactive"},
      {86399, true, false, Lang::En, "Seen 23 hours ago"},
      {86400, true, false, Lang::En, "Seen 1 day ago"},
      {std::numeric_limits<std::int64_t>::max(), true, false, Lang::En,
       "Seen 106751991167300 days ago"},
      {3600, true, false, Lang::Ru, "Был в сети 1 час назад"},
      {2 * 3600, true, false, Lang::Ru, "Был в сети 2 часа назад"},
      {5 * 3600, true, false, Lang::Ru, "Был в сети 5 часов назад"},
      {21 * 3600, true, false, Lang::Ru, "Был в сети 21 час назад"},
      {999999, false, true, Lang::En, "This device · inactive"},
      {999999, true, true, Lang::Ru, "Это устройство"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    DeviceInfo d;
    d.seen_ago = c.seen_ago;
    d.active = c.active;
    d.current = c.current;
    EXPECT_EQ(device_seen_line(c.lang, d), c.want);
  }
}

// The result is the lifetime minus the whole seconds elapsed, or nothing once that reaches zero:
// 125 less 124.999 s, counted as 124, leaves 1. Subtracting 10 from the lowest value would
// overflow, so that row demands an empty result instead.
TEST(CodeRemaining, CountsDownInWholeSecondsAndSaturates) {
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::int64_t expires_in;
    std::chrono::nanoseconds after;
    std::optional<std::int64_t> want;
    std::string hint_time;  // the {0}:{1} of the hint
  };
  const std::vector<Case> cases = {
      {"on receipt", 125, 0s, 125, "2:05"},
      {"a partial second does not count", 125, 124s + 999ms, 1, "0:01"},
      {"time up", 125, 125s, std::nullopt, ""},
      {"a clock read before the receipt counts as none elapsed", 125, -30s, 125, "2:05"},
      {"zero", 0, 0s, std::nullopt, ""},
      {"negative", -1, 0s, std::nullopt, ""},
      {"the lowest value does not overflow", lowest, 10s, std::nullopt, ""},
      {"the highest value", highest, 0s, highest, "153722867280912930:07"},
      {"ten minutes", 600, 0s, 600, "10:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A start well above zero keeps the instant 30 seconds before the receipt positive too.
    const Instant received = Instant(std::chrono::hours(1000));
    const PairingCode code{{"482913", 5, c.expires_in}, received};
    const auto remaining = code_remaining(code, received + c.after);
    EXPECT_EQ(remaining, c.want);
    if (remaining) {
      // The words before the time and the full stop after it pin the whole match, so "2:05" cannot
      // pass inside "12:05".
      EXPECT_NE(code_hint(Lang::En, *remaining).find("valid for " + c.hint_time + "."),
                std::string::npos)
          << code_hint(Lang::En, *remaining);
    }
  }
}

// The rig must be declared before app, because members are initialised in declaration order and
// app comes from rig.start(). The constructor then discards the start-up commands.
struct DevicesRig {
  DevicesRig() : app(rig.start()) { rig.sent(); }
  test::StartRig rig;
  App app;
};

TEST(DeviceClicks, ConfirmationMovesAndOnlyTheFilledRemovePosts) {
  DevicesRig r;
  r.app.ask_remove_device(7);
  r.app.cancel_device_removal();
  EXPECT_FALSE(r.app.devices.confirm_remove);
  EXPECT_TRUE(r.rig.sent().empty());

  // A second question replaces the first, so one device at most awaits confirmation, and asking
  // posts nothing.
  r.app.ask_remove_device(7);
  r.app.ask_remove_device(9);
  EXPECT_EQ(r.app.devices.confirm_remove, 9);
  EXPECT_TRUE(r.rig.sent().empty());

  r.app.confirm_device_removal(9);
  EXPECT_FALSE(r.app.devices.confirm_remove);
  EXPECT_EQ(r.rig.sent(), std::vector<BackendCommand>{cmd::RemoveDevice{9}});
}

TEST(DeviceClicks, CodeAndLinkRequestsGoOnceUntilTheirAnswer) {
  DevicesRig r;
  // The old code must vanish as soon as a new one is requested, before the answer comes.
  r.app.devices.pairing_code = PairingCode{{"111111", 5, 0}, r.app.now()};
  r.app.request_pair_code();
  r.app.request_pair_code();
  r.app.request_happ_link();
  r.app.request_happ_link();
  EXPECT_FALSE(r.app.devices.pairing_code);
  EXPECT_EQ(r.rig.sent(), (std::vector<BackendCommand>{cmd::GetPairCode{}, cmd::GetHappLink{}}));

  // The answer ends the wait for a code, so the next request goes out again. Sending only queues
  // the event; handle_backend_events applies it.
  r.rig.send_event(qn::backend::event::PairCode{qn::api::PairCode{"222222", 5, 300}});
  r.app.handle_backend_events();
  r.app.request_pair_code();
  EXPECT_EQ(r.rig.sent(), std::vector<BackendCommand>{cmd::GetPairCode{}});
}

// The failure gives way to Loading at once, without waiting for the back end to answer.
TEST(DeviceClicks, RetryLoadsAgain) {
  DevicesRig r;
  r.app.devices.devices = loadable::Failed{"offline"};
  r.app.reload_devices();
  EXPECT_EQ(r.app.devices.devices, Loadable<qn::api::DevicesResponse>{loadable::Loading{}});
  EXPECT_EQ(r.rig.sent(), std::vector<BackendCommand>{cmd::LoadDevices{}});
}

}  // namespace
}  // namespace quorvanet::gui
