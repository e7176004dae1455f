/*
 * Starts the client: it turns the parsed options and the saved config into one LaunchValues and
 * hands that to the window. Client mode opens the log and reads the config first, while screenshot
 * mode touches neither and takes its size from the options. The theme travels apart from the rest,
 * through the global DARK_THEME, so it has to be stored before the window runs.
 */
#include "entry/client.hpp"

#include <cmath>

#include "base/build_info.hpp"
#include "base/log.hpp"
#include "entry/log_target.hpp"
#include "gui/shell/window_runner.hpp"
#include "logging/file_logger.hpp"
#include "logging/panic_hook.hpp"

namespace quorvanet::entry {

std::atomic<bool> DARK_THEME{false};

namespace {

float mend_dimension(float value, float fallback) {
  // The finite test also catches nan. Zero counts as unusable, like a negative number.
  return std::isfinite(value) && value > 0 ? value : fallback;
}

}  // namespace

store::WindowSize mend_window_size(store::WindowSize size, store::WindowSize fallback) {
  return {mend_dimension(size.width, fallback.width), mend_dimension(size.height, fallback.height)};
}

LaunchValues launch_values(const LaunchOptions& options, std::optional<store::WindowSize> saved) {
  LaunchValues values;
  values.state_connected = options.state_connected;
  values.live = options.live;
  values.chrome = options.chrome;
  values.lang = options.lang;
  if (options.screenshot) {
    values.screenshot = ScreenshotJob{*options.screenshot, options.screen};
    values.size = mend_window_size({options.width, options.height}, screenshot_window_size);
  } else {
    // Width and height are mended apart: a saved 0 by 700 opens as 960 by 700.
    values.size = mend_window_size(saved.value_or(client_window_size), client_window_size);
  }
  return values;
}

qn::Result<void> run_window(const LaunchValues& values) { return gui::run_app_window(values); }

qn::Result<void> run_client(const LaunchOptions& options) {
  const bool screenshot = options.screenshot.has_value();
  std::optional<store::LoadedConfig> settings;
  if (!screenshot) {
    logging::init_gui_log();
    QN_INFO(log_target, "Quorvanet {} starting ({})", qn::program_version, "linux");
    logging::install_panic_hook();
  }
  DARK_THEME.store(options.dark_theme);
  if (!screenshot) {
    settings = store::Config::load_file();
  }
  // Reads the saved size out of settings, so it must come before the move on the next line.
  auto values = launch_values(options, settings ? settings->config.window : std::nullopt);
  values.settings = std::move(settings);
  auto ran = run_window(values);
  if (!ran && !screenshot) {
    QN_ERROR(log_target, "cannot open the window: {}", ran.error());
    // Flushed here because the caller may end the process on this error.
    logging::flush();
  }
  return ran;
}

}  // namespace quorvanet::entry
