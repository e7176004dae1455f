#pragma once

// The one-time token a per-connection helper proves itself with, and the file the
// helper reads it from.

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "base/random.hpp"

namespace qn::backend {

// 32 random bytes as 64 lower-case hexadecimal digits.
std::string helper_token(RandomSource& random);

// Writes `token` (no line feed) to a new file "helper-{pid}-{unique}.token" in
// `dir`, made 0600 before the token goes in. The file is created exclusively and
// never through a link, so nothing planted at the name can keep its mode or take
// the write elsewhere. Errors read "write {path}" over the cause.
Result<std::filesystem::path> write_token_file(const std::filesystem::path& dir,
                                               const std::string& token, RandomSource& random);

// Deletes its file when released; a failed deletion is ignored.
class RemoveOnDrop {
 public:
  explicit RemoveOnDrop(std::filesystem::path path) : path_(std::move(path)) {}
  RemoveOnDrop(const RemoveOnDrop&) = delete;
  RemoveOnDrop& operator=(const RemoveOnDrop&) = delete;
  ~RemoveOnDrop();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qn::backend
