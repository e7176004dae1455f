#include "net/synced_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qn::net {

Result<void> write_all(int fd, ByteSpan bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Error::last_os_error();
    }
    if (n == 0) {
      return Error::io(IoKind::WriteZero, "failed to write whole buffer");
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> write_all_synced(UniqueFd fd, ByteSpan bytes) {
  QN_TRY(write_all(fd.get(), bytes));
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) {
      return Error::last_os_error();
    }
  }
  return {};
}

Result<void> write_file_synced(const std::filesystem::path& path, ByteSpan bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd) {
    return Error::last_os_error().context("open {}", path.string());
  }
  return write_all_synced(std::move(fd), bytes);
}

}  // namespace qn::net
