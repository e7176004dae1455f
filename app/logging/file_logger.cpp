#include "logging/file_logger.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "store/paths.hpp"

namespace quorvanet::logging {
namespace {

namespace fs = std::filesystem;

constexpr const char* kModeLogDir = "/var/log/quorvanet";

// Writes all of `line`, repeating a call cut by a signal; a call that writes
// nothing or fails drops the rest.
void write_line(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

void rotate(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kRotateAbove) {
    const fs::path old = path.string() + ".1";
    ::rename(path.c_str(), old.c_str());
  }
}

// Opens `path` for appending when it is a regular file or none is there yet.
// Anything else (a FIFO, a device, a directory) gets one line on standard error and
// no log file: a FIFO without a reader would block the open, one with a reader the
// writes. O_NONBLOCK keeps the open itself from waiting.
qn::UniqueFd open_log_file(const fs::path& path) {
  qn::UniqueFd file(::open(
      path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  struct stat st {};
  const int found = file ? ::fstat(file.get(), &st) : ::stat(path.c_str(), &st);
  if (found == 0 && !S_ISREG(st.st_mode)) {
    write_line(STDERR_FILENO, fmt::format("{} is not a regular file; running without a log file\n",
                                          path.string()));
    return {};
  }
  if (file) {
    ::fcntl(file.get(), F_SETFL, O_APPEND);
  }
  return file;
}

std::atomic<FileLogger*> installed{nullptr};

}  // namespace

std::unique_ptr<FileLogger> FileLogger::open(const fs::path& dir, std::string_view file_name,
                                             bool stderr_copy, qn::log::Level level) {
  const fs::path path = dir / file_name;
  qn::UniqueFd file;
  // open(2) would cut a name at a NUL and open some other file.
  if (path.native().find('\0') == std::string::npos) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    rotate(path);
    file = open_log_file(path);
  }
  return std::unique_ptr<FileLogger>(new FileLogger(std::move(file), stderr_copy, level));
}

void FileLogger::log(const qn::log::Record& record) {
  if (!enabled(record.level)) {
    return;
  }
  std::string line = qn::log::format_line(record);
  line.push_back('\n');
  if (stderr_copy_) {
    write_line(STDERR_FILENO, line);
  }
  std::scoped_lock guard(lock_);
  if (file_) {
    write_line(file_.get(), line);
  }
}

void FileLogger::flush() { std::scoped_lock guard(lock_); }

qn::log::Level level_from(const qn::Environment& env) {
  return env.get("QUORVANET_DEBUG") ? qn::log::Level::Debug : qn::log::Level::Info;
}

void init_log_file(const fs::path& dir, std::string_view file_name, bool stderr_copy,
                   const qn::Environment& env) {
  static std::mutex install_lock;
  std::scoped_lock guard(install_lock);
  if (installed.load() != nullptr) {
    return;
  }
  // Never freed: lines may be logged until the very end of the process.
  FileLogger* logger = FileLogger::open(dir, file_name, stderr_copy, level_from(env)).release();
  qn::log::set_sink([logger](const qn::log::Record& record) { logger->log(record); });
  qn::log::set_max_level(logger->level());
  installed.store(logger);
}

void init_mode_log(std::string_view tag) {
  init_log_file(kModeLogDir, fmt::format("{}.log", tag), true);
}

void init_gui_log(const qn::Environment& env) {
  init_log_file(qn::store::data_dir(env) / "logs", "quorvanet.log", false, env);
}

void flush() {
  if (FileLogger* logger = installed.load()) {
    logger->flush();
  }
}

}  // namespace quorvanet::logging
