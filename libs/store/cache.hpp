#pragma once

// The client's cache files: the last good copy of some service records, the usage
// counters and the state of the routing and ad-block lists, one JSON record per
// file, directly in the cache directory. A file that cannot be used reads as
// absent; a failed write is logged and otherwise dropped.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/records/client_cache.hpp"
#include "base/json/record.hpp"

namespace qn::store {

// The cache files with fixed names.
inline constexpr std::string_view profile_cache = "profile.json";
inline constexpr std::string_view countries_cache = "countries.json";
inline constexpr std::string_view usage_cache = "usage.json";

// True for a single file name: not empty, not "." or "..", without "/" or NUL.
// Names built from what the service sends (a country code) must pass this.
bool is_cache_name(std::string_view name);

// The file's text when it exists, is UTF-8 and the name is a single name.
std::optional<std::string> read_cache_text(const std::filesystem::path& dir, std::string_view name);
// Replaces the file whole, private to the user; on failure logs WARN
// "cache write {name} failed: {error}" and leaves the old file.
void write_cache_text(const std::filesystem::path& dir, std::string_view name,
                      std::string_view text);

// The record in dir/name; none when the file is missing, unreadable, not UTF-8
// or not exactly one record. Nothing is logged and the file stays.
template <class T>
std::optional<T> read_cache(const std::filesystem::path& dir, std::string_view name) {
  auto text = read_cache_text(dir, name);
  if (!text) {
    return std::nullopt;
  }
  auto record = json::from_text<T>(*text);
  if (!record) {
    return std::nullopt;
  }
  return std::move(*record);
}

template <class T>
void write_cache(const std::filesystem::path& dir, std::string_view name, const T& record) {
  write_cache_text(dir, name, json::to_text(record));
}

// Deletes dir/name; every failure, a missing file included, is ignored.
void remove_cache(const std::filesystem::path& dir, std::string_view name);

// Writes usage.json from a copy taken under `lock`; the file work runs without
// it, so the counters go on being updated meanwhile.
void save_usage(std::mutex& lock, const api::Usage& usage, const std::filesystem::path& dir);

}  // namespace qn::store
