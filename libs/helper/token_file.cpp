/*
 * Opens the path once and does every check and read through that one descriptor, so the file that
 * passed the checks is also the one whose text is returned. Type, owner, mode and size are judged
 * from fstat before a byte is read; the read has its own bound, and the text must be valid UTF-8
 * before it is trimmed. The public function only puts the path over whatever error comes up.
 */
#include "helper/token_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace qn::helper {

namespace {

Error too_large() {
  return Error::io(IoKind::InvalidData, fmt::format("larger than {} bytes", max_token_file_bytes));
}

Result<void> check_token_file(const struct stat& st, std::uint32_t owner_uid) {
  if (!S_ISREG(st.st_mode)) {
    return Error::io(IoKind::InvalidInput, "not a regular file");
  }
  if (st.st_uid != owner_uid) {
    return Error::io(IoKind::PermissionDenied,
                     fmt::format("owned by uid {}, expected {}", st.st_uid, owner_uid));
  }
  // The mask keeps the setuid, setgid and sticky bits too, so 04600 is refused like 0640, and so
  // is the stricter 0400.
  if ((st.st_mode & 07777) != 0600) {
    return Error::io(IoKind::PermissionDenied,
                     fmt::format("mode {:04o}, expected 0600", st.st_mode & 07777));
  }
  if (st.st_size > static_cast<off_t>(max_token_file_bytes)) {
    return too_large();
  }
  return {};
}

// At most the limit; one byte more means the file grew after the check.
Result<std::string> read_bounded(int fd) {
  std::string text(max_token_file_bytes + 1, '\0');
  std::size_t used = 0;
  // One read may return less than asked, so this goes on until end of file or a full buffer. A
  // file of exactly 4096 bytes leaves `used` at 4096 and passes; 4097 fails.
  while (used < text.size()) {
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Error::last_os_error();
    }
    if (n == 0) {
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  if (used > max_token_file_bytes) {
    return too_large();
  }
  text.resize(used);
  return text;
}

Result<std::string> read_token_text(const std::filesystem::path& path, std::uint32_t owner_uid) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    return Error::last_os_error();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return Error::last_os_error();
  }
  QN_TRY(check_token_file(st, owner_uid));
  std::string text = QN_TRY(read_bounded(fd.get()));
  if (!is_valid_utf8(text)) {
    return Error::io(IoKind::InvalidData, "stream did not contain valid UTF-8");
  }
  return std::string(trim_white_space(text));
}

}  // namespace

Result<std::string> read_helper_token(const std::filesystem::path& path, std::uint32_t owner_uid) {
  return read_token_text(path, owner_uid).context("read token {}", path.string());
}

}  // namespace qn::helper
