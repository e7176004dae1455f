#pragma once

// The token a per-connection helper proves itself with. The helper runs as root
// and sends the token to an endpoint its caller names, so the file must be the
// invoking user's own small secret, never any file the caller points at.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace qn::helper {

inline constexpr std::size_t max_token_file_bytes = 4096;

// The file's text without White_Space at either end. The file must be a regular
// file (a link is not followed, a FIFO never waited on) owned by `owner_uid`,
// mode 0600, at most 4096 bytes of UTF-8. Errors read "read token {path}" over the
// check that failed; no error shows the file's content.
Result<std::string> read_helper_token(const std::filesystem::path& path, std::uint32_t owner_uid);

}  // namespace qn::helper
