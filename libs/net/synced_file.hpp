#pragma once

// Writing files that must be on disk before the next step: every byte written,
// interrupted calls repeated, then fsync.

#include <filesystem>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace qn::net {

// qn::write_all, then fsync; the descriptor is closed either way.
Result<void> write_all_synced(UniqueFd fd, ByteSpan bytes);
// Overwrites an existing file in place; never creates one.
Result<void> write_file_synced(const std::filesystem::path& path, ByteSpan bytes);

}  // namespace qn::net
