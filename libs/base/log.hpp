#pragma once

// The log facade. A line reads "HH:MM:SS.mmmZ LEVEL target: message" in UTC, the
// level left-aligned in five columns. DEBUG lines are kept only when QUORVANET_DEBUG
// is set (or the level is raised for a test). The sink is chosen once at start.

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace qn::log {

enum class Level { Error = 0, Warn = 1, Info = 2, Debug = 3 };

struct Record {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string_view target;
  std::string_view message;
};

using Sink = std::function<void(const Record&)>;

std::string_view level_name(Level level);
// The whole line, without a trailing newline.
std::string format_line(const Record& record);

// Replaces the sink (stderr by default); an empty function restores the default.
void set_sink(Sink sink);
// The most verbose level kept: Debug when QUORVANET_DEBUG is set, else Info.
Level max_level();
void set_max_level(Level level);
inline bool enabled(Level level) { return level <= max_level(); }

void write(Level level, std::string_view target, std::string message);

}  // namespace qn::log

#define QN_LOG_AT(level, target, ...)                              \
  do {                                                             \
    if (::qn::log::enabled(level)) {                               \
      ::qn::log::write(level, target, ::fmt::format(__VA_ARGS__)); \
    }                                                              \
  } while (0)

#define QN_ERROR(target, ...) QN_LOG_AT(::qn::log::Level::Error, target, __VA_ARGS__)
#define QN_WARN(target, ...) QN_LOG_AT(::qn::log::Level::Warn, target, __VA_ARGS__)
#define QN_INFO(target, ...) QN_LOG_AT(::qn::log::Level::Info, target, __VA_ARGS__)
#define QN_DEBUG(target, ...) QN_LOG_AT(::qn::log::Level::Debug, target, __VA_ARGS__)
