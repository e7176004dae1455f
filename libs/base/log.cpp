/*
 * Formats log records and hands them to an installed sink, or to stderr when there is none. The
 * level threshold and the sink are process-wide function-local statics, created on first use. The
 * threshold is only stored and reported here; write does not consult it.
 */
#include "base/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>

namespace qn::log {
namespace {

Level level_from_environment() {
  // Only the variable's presence counts, so even an empty value selects Debug.
  return std::getenv("QUORVANET_DEBUG") != nullptr ? Level::Debug : Level::Info;
}

std::atomic<Level>& level_cell() {
  // The environment is read once, at the first use of the cell; later changes go through
  // set_max_level.
  static std::atomic<Level> level{level_from_environment()};
  return level;
}

struct SinkSlot {
  std::shared_mutex lock;
  Sink sink;
};

SinkSlot& sink_slot() {
  static SinkSlot slot;
  return slot;
}

void write_to_stderr(const Record& record) {
  // The newline joins the line first so that one fwrite call carries the whole record.
  std::string line = format_line(record);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
  }
  return "INFO";
}

std::string format_line(const Record& record) {
  using namespace std::chrono;
  // A clock before 1970 reads as 1970.
  const auto since_epoch = std::max(record.time.time_since_epoch(), system_clock::duration::zero());
  const std::time_t secs = duration_cast<seconds>(since_epoch).count();
  // The remainder within the second: 61234 ms gives 234.
  const auto millis = duration_cast<milliseconds>(since_epoch).count() % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:02}:{:02}:{:02}.{:03}Z {:<5} {}: {}", tm.tm_hour, tm.tm_min, tm.tm_sec,
                     millis, level_name(record.level), record.target, record.message);
}

void set_sink(Sink sink) {
  auto& slot = sink_slot();
  // Waits for sink calls in progress to finish before replacing the sink; an empty sink brings
  // stderr back.
  std::unique_lock guard(slot.lock);
  slot.sink = std::move(sink);
}

Level max_level() { return level_cell().load(std::memory_order_relaxed); }

void set_max_level(Level level) { level_cell().store(level, std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string message) {
  const Record record{std::chrono::system_clock::now(), level, target, message};
  auto& slot = sink_slot();
  // The lock is shared, so a sink may run on several threads at once. It is held during the call,
  // so a sink must not call set_sink.
  std::shared_lock guard(slot.lock);
  if (slot.sink) {
    slot.sink(record);
  } else {
    write_to_stderr(record);
  }
}

}  // namespace qn::log
