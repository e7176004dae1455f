#pragma once

// The log sink of every role: one plain-text file per process, appended a whole
// line at a time, optionally copied to standard error. Losing a line is the only
// way a logging failure shows.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/environment.hpp"
#include "base/log.hpp"
#include "base/unique_fd.hpp"

namespace quorvanet::logging {

// A file larger than this at start is moved to the same name with ".1" appended.
inline constexpr std::uintmax_t kRotateAbove = 4'194'304;

class FileLogger {
 public:
  // Creates `dir`, rotates the file, opens it for appending. Never fails: a file
  // that cannot be opened leaves the logger writing only its standard-error copy.
  static std::unique_ptr<FileLogger> open(const std::filesystem::path& dir,
                                          std::string_view file_name, bool stderr_copy,
                                          qn::log::Level level);

  qn::log::Level level() const { return level_; }
  bool enabled(qn::log::Level level) const { return level <= level_; }
  void log(const qn::log::Record& record);
  // Lines are written unbuffered; this only waits for a line being written.
  void flush();

 private:
  FileLogger(qn::UniqueFd file, bool stderr_copy, qn::log::Level level)
      : level_(level), stderr_copy_(stderr_copy), file_(std::move(file)) {}

  const qn::log::Level level_;
  const bool stderr_copy_;
  std::mutex lock_;
  qn::UniqueFd file_;  // guarded by lock_; empty when opening failed
};

// DEBUG when QUORVANET_DEBUG is set (to anything, the empty text too), else INFO.
qn::log::Level level_from(const qn::Environment& env);

// Installs the process's sink. Only the first call in a process does anything: a
// later one leaves the first file and level in place and touches no file.
void init_log_file(const std::filesystem::path& dir, std::string_view file_name, bool stderr_copy,
                   const qn::Environment& env = qn::process_environment());
// The privileged modes: /var/log/quorvanet/{tag}.log, copied to standard error.
void init_mode_log(std::string_view tag);
// The client and the self-test: (data directory)/logs/quorvanet.log.
void init_gui_log(const qn::Environment& env = qn::process_environment());
// Flushes the installed logger; nothing when none is installed.
void flush();

}  // namespace quorvanet::logging
