#pragma once

// The user's settings: one record kept in config.toml. Only the GUI process reads
// and writes it, on its main thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "base/error.hpp"
#include "base/random.hpp"

namespace quorvanet::store {

struct WindowSize {
  float width = 0;
  float height = 0;
  bool operator==(const WindowSize&) const = default;
};

// Declaration order is the order of the keys in the file.
struct Config {
  std::optional<std::string> token;  // the session token; never logged
  std::optional<std::string> email;
  std::optional<std::string> selected_country;
  std::optional<std::string> home_country;
  bool bypass_enabled = true;
  bool adblock = false;
  bool use_service = true;
  std::vector<std::string> custom_domains;
  std::vector<std::string> custom_cidrs;
  std::optional<std::string> language;
  std::optional<WindowSize> window;
  std::vector<std::string> recent_countries;  // most recent first, at most 10
  std::optional<std::string> device_id;

  bool operator==(const Config&) const = default;

  // The settings in config.toml; the defaults when the file is missing or not
  // text, and (with a warning) when it does not read as a whole.
  static Config load(const qn::Environment& env = qn::process_environment());
  // The same, with whether the file was there but did not read.
  static struct LoadedConfig load_file(const qn::Environment& env = qn::process_environment());
  // Replaces config.toml whole; a failure is logged and the old file stays.
  void save(const qn::Environment& env = qn::process_environment()) const;
};

// What config.toml gave at start. A file that was there but did not read is the
// user's: it is kept aside (keep_unread_config) before the first save replaces it.
struct LoadedConfig {
  Config config;
  bool unread = false;

  bool operator==(const LoadedConfig&) const = default;
};

// config.toml.bad beside config.toml: where a file that did not read is kept.
std::filesystem::path unread_config_path(const qn::Environment& env = qn::process_environment());
// Moves config.toml to config.toml.bad, private to the user (it may hold the
// token) and replacing an older one, and logs one WARN naming it. A failure is
// logged and returned: the caller must not save over the file then.
qn::Result<void> keep_unread_config(const qn::Environment& env = qn::process_environment());
// Deletes config.toml.bad; a missing one is no failure, others are ignored.
void remove_unread_config(const qn::Environment& env = qn::process_environment());

// The file's text, byte for byte.
std::string config_text(const Config& config);
// Reads a whole document; any syntax error, duplicate key or value of the wrong
// kind rejects it.
qn::Result<Config> parse_config(std::string_view text);

// Gives device_id a random version-4 UUID unless it has a value (even an empty
// one); true when it did, so that the caller saves.
bool ensure_device_id(Config& config, qn::RandomSource& random);
// Moves `code` to the front of recent_countries, keeping at most 10.
void push_recent_country(Config& config, std::string_view code);

}  // namespace quorvanet::store
