/*
 * Writes the given bytes to a descriptor and reports success once fsync has returned without
 * error; the path variant opens the file and hands its descriptor on.
 */
#include "net/synced_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.hpp"

namespace qn::net {

Result<void> write_all_synced(UniqueFd fd, ByteSpan bytes) {
  QN_TRY(write_all(fd.get(), as_text(bytes)));
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) {
      return Error::last_os_error();
    }
  }
  return {};
}

Result<void> write_file_synced(const std::filesystem::path& path, ByteSpan bytes) {
  // Without O_CREAT a missing file is an error, and O_TRUNC empties the file before the first byte
  // is written.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd) {
    return Error::last_os_error().context("open {}", path.string());
  }
  return write_all_synced(std::move(fd), bytes);
}

}  // namespace qn::net
