/*
 * Makes a helper's one-time token and stores it in a file with owner-only access. write_token_file
 * picks the name and makes the directory, create_private creates and fills the file, and
 * RemoveOnDrop unlinks it at the end of its scope.
 */
#include "backend/token_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "base/file.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace qn::backend {

namespace {

Result<void> create_private(const std::filesystem::path& path, const std::string& token) {
  const UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    // Nothing is unlinked here: a file already at this name belongs to someone else.
    return Error::last_os_error();
  }
  // The umask may have narrowed the mode, never widened it; fix it exactly anyway.
  auto written = ::fchmod(fd.get(), 0600) == 0 ? write_all(fd.get(), token)
                                               : Result<void>(Error::last_os_error());
  if (!written) {
    ::unlink(path.c_str());  // ours: O_EXCL made it
  }
  return written;
}

}  // namespace

std::string helper_token(RandomSource& random) { return encode_hex(random.array<32>()); }

Result<std::filesystem::path> write_token_file(const std::filesystem::path& dir,
                                               const std::string& token, RandomSource& random) {
  // The process id and 16 random hex digits keep names apart between processes and between calls.
  const auto path =
      dir / fmt::format("helper-{}-{}.token", ::getpid(), encode_hex(random.array<8>()));
  auto created = qn::create_directories(dir);
  if (created) {
    created = create_private(path, token);
  }
  if (!created) {
    return std::move(created.error()).context("write {}", path.string());
  }
  return path;
}

RemoveOnDrop::~RemoveOnDrop() { ::unlink(path_.c_str()); }

}  // namespace qn::backend
