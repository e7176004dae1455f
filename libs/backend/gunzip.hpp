#pragma once

// One gzip member inflated with a ceiling on its output, so that a small body
// cannot fill memory.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qn::backend {

// What an ad-block body may inflate to.
inline constexpr std::size_t kAdblockInflateLimit = 64 * 1024 * 1024;

// The content of the first gzip member of `compressed`; none when it is not gzip,
// is cut short, fails its CRC or length check, or inflates to more than
// `max_output` bytes. Bytes after the member are ignored.
std::optional<std::string> gunzip(std::string_view compressed, std::size_t max_output);

}  // namespace qn::backend
