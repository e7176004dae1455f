#include "base/file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace qn {
namespace {

// Removes the temporary unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!kept_) {
      ::unlink(path_.c_str());
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

// A temporary this young may still be filled by another writer; an older one was
// left by a writer that died mid-save.
constexpr auto kAbandonedAfter = std::chrono::minutes(1);

// The temporaries of `path` left by earlier saves that never finished, by the name
// pattern write_file_atomically gives them.
void remove_abandoned_temporaries(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + ".tmp.";
  const auto now = std::filesystem::file_time_type::clock::now();
  std::error_code ec;
  std::filesystem::directory_iterator it(path.has_parent_path() ? path.parent_path() : ".", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) {
      continue;
    }
    std::error_code stat_error;
    const auto modified = it->last_write_time(stat_error);
    if (!stat_error && it->is_regular_file(stat_error) && now - modified > kAbandonedAfter) {
      ::unlink(it->path().c_str());
    }
  }
}

Result<void> fill_and_rename(int fd, const TemporaryFile& temporary,
                             const std::filesystem::path& path, std::string_view content,
                             mode_t mode) {
  // The final mode before the first byte: mkostemp's 0600 is cut further by the umask.
  if (::fchmod(fd, mode) != 0) {
    return Error::last_os_error().context("set the mode of {}", temporary.path());
  }
  QN_TRY(write_all(fd, content).context("write {}", temporary.path()));
  if (::fsync(fd) != 0) {
    return Error::last_os_error().context("sync {}", temporary.path());
  }
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
    return Error::last_os_error().context("rename {} to {}", temporary.path(), path.string());
  }
  return {};
}

}  // namespace

Result<void> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Error::last_os_error();
    }
    if (n == 0) {
      return Error::io_kind(IoKind::WriteZero);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO or a device there is refused below instead of
  // holding the open until a writer comes.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    return Error::last_os_error().context("open {}", path.string());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return Error::last_os_error().context("stat {}", path.string());
  }
  if (!S_ISREG(st.st_mode)) {
    return Error::os(S_ISDIR(st.st_mode) ? EISDIR : EINVAL).context("read {}", path.string());
  }
  std::string content;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Error::last_os_error().context("read {}", path.string());
    }
    if (n == 0) {
      return content;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) {
    const auto* io = text.error().io_error();
    return io != nullptr ? Error::io(*io) : std::move(text).error();
  }
  if (!is_valid_utf8(*text)) {
    return Error::io(IoKind::InvalidData, "stream did not contain valid UTF-8");
  }
  return text;
}

Result<void> create_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return Error::from_error_code(ec).context("create directory {}", dir.string());
  }
  return {};
}

Result<void> set_mode(const std::filesystem::path& path, mode_t mode) {
  while (::chmod(path.c_str(), mode) != 0) {
    if (errno != EINTR) {
      return Error::last_os_error();
    }
  }
  return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   mode_t mode) {
  if (!path.has_filename()) {
    return Error::os(EISDIR).context("write {}", path.string());
  }
  remove_abandoned_temporaries(path);
  std::string pattern = path.string() + ".tmp.XXXXXX";
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) {
    return Error::last_os_error().context("create a temporary file beside {}", path.string());
  }
  TemporaryFile temporary(std::move(pattern));
  QN_TRY(fill_and_rename(fd.get(), temporary, path, content, mode));
  temporary.keep();
  // The data was synced already; a close error no longer loses anything.
  return {};
}

}  // namespace qn
