#include "base/file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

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
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
