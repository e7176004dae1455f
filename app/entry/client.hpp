#pragma once

// What the client start decides before the window opens, and the window itself.

#include <atomic>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "entry/args.hpp"
#include "store/config.hpp"

namespace quorvanet::entry {

// Set from --theme before the window opens; the shell reads it for its palette.
extern std::atomic<bool> DARK_THEME;

struct ScreenshotJob {
  std::string output;
  std::string screen;

  friend bool operator==(const ScreenshotJob&, const ScreenshotJob&) = default;
};

// Everything the shell is handed when its window exists.
struct LaunchValues {
  std::optional<ScreenshotJob> screenshot;
  bool state_connected = false;
  bool live = false;
  ChromeStyle chrome = ChromeStyle::Linux;
  std::optional<Lang> lang;
  store::WindowSize size;
  // config.toml as the start read it, once; none in screenshot mode (and in tests
  // that let the shell read it).
  std::optional<store::LoadedConfig> settings;

  friend bool operator==(const LaunchValues&, const LaunchValues&) = default;
};

inline constexpr store::WindowSize client_window_size{960, 600};
inline constexpr store::WindowSize screenshot_window_size{1120, 760};

// Each dimension that is not finite and positive becomes the fallback's, so that
// no later conversion to pixels meets inf, nan or a negative number.
store::WindowSize mend_window_size(store::WindowSize size, store::WindowSize fallback);

// The window size comes from the saved config in client mode and from the options
// in screenshot mode; `saved` is ignored for a screenshot.
LaunchValues launch_values(const LaunchOptions& options, std::optional<store::WindowSize> saved);

// Opens the window and runs the shell in it; returns only when the window cannot
// be opened, since closing it ends the process.
qn::Result<void> run_window(const LaunchValues& values);

// The whole client start: log and config in client mode, none in screenshot mode,
// then the window. A window that cannot open is logged in client mode.
qn::Result<void> run_client(const LaunchOptions& options);

}  // namespace quorvanet::entry
