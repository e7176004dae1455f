#pragma once

// Whole-file reading and the one atomic file writer of the program.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qn {

// The whole content of a regular file. Anything else (a directory, a FIFO, a
// device) is refused at once, without waiting for a writer.
Result<std::string> read_file(const std::filesystem::path& path);

// read_file for a file whose text must be UTF-8; a failure carries the system's
// message alone, without the path.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Creates `dir` and every missing parent, mode 0777 before the umask.
Result<void> create_directories(const std::filesystem::path& dir);

// Writes all of `content` to `fd`, resuming short writes and retrying on EINTR; a
// write that takes nothing is WriteZero.
Result<void> write_all(int fd, std::string_view content);

// chmod(2), retried when a signal interrupts it; the bare OS error.
Result<void> set_mode(const std::filesystem::path& path, mode_t mode);

// Replaces `path` with `content` so that a reader sees either the old file or the
// whole new one. The content goes to a sibling temporary with a name of its own
// (two writers never share one), given `mode` (whatever the umask) before any byte
// is written and synced before it is renamed over `path`; on any failure the
// temporary is removed and `path` keeps what it had. By default the new file is
// private to the user. Temporaries of `path` older than a minute, left by a save
// that died, are removed first.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   mode_t mode = 0600);

}  // namespace qn
