/*
 * Puts the name check in front of each path built from a directory and a name, then hands the file
 * work to the base library. Reads turn a refused name, a failed read and bad UTF-8 into the same
 * empty result, while a refused write or removal returns silently. The usage counters go through
 * the same write path as other text.
 */
#include "store/cache.hpp"

#include <unistd.h>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace qn::store {
namespace {

constexpr std::string_view kTarget = "quorvanet::store";

}  // namespace

bool is_cache_name(std::string_view name) {
  // The length 2 is explicit because a view made from the plain literal would end at the NUL and
  // look for the slash alone.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::optional<std::string> read_cache_text(const std::filesystem::path& dir,
                                           std::string_view name) {
  if (!is_cache_name(name)) {
    return std::nullopt;
  }
  auto text = read_file(dir / name);
  if (!text || !is_valid_utf8(*text)) {
    return std::nullopt;
  }
  return std::move(*text);
}

void write_cache_text(const std::filesystem::path& dir, std::string_view name,
                      std::string_view text) {
  if (!is_cache_name(name)) {
    return;
  }
  auto written = qn::create_directories(dir);
  // One result carries both steps, so a failed directory skips the write and a single warning
  // reports whichever step failed.
  if (written) {
    written = write_file_atomically(dir / name, text);
  }
  if (!written) {
    QN_WARN(kTarget, "cache write {} failed: {}", name, written.error().full());
  }
}

void remove_cache(const std::filesystem::path& dir, std::string_view name) {
  if (is_cache_name(name)) {
    ::unlink((dir / name).c_str());
  }
}

void save_usage(std::mutex& lock, const api::Usage& usage, const std::filesystem::path& dir) {
  api::Usage copy;
  {
    std::scoped_lock guard(lock);
    copy = usage;
  }
  write_cache_text(dir, usage_cache, api::serialize_usage(copy));
}

}  // namespace qn::store
