/*
 * Keeps the resolver file's old text on disk as a JSON document and puts it back after a run that
 * never did. A restore goes ahead only while the live file still equals the text that run wrote,
 * so a later change by someone else is not overwritten. Host recovery replays the journal first,
 * consults the copy second and adds both into one count.
 */
#include "net/resolver_copy.hpp"

#include <unistd.h>

#include "base/file.hpp"
#include "base/json/codec.hpp"
#include "base/log.hpp"
#include "net/dns.hpp"
#include "net/journal.hpp"
#include "net/session.hpp"
#include "net/synced_file.hpp"

namespace qn::net {

namespace {

constexpr std::string_view kResolverCopyTarget = "qn_net::journal";

}  // namespace

Result<void> keep_resolver_copy(const std::filesystem::path& at, const ResolverCopy& copy) {
  const auto dir = at.parent_path();
  QN_TRY(qn::create_directories(dir));
  // Set on each call, so a directory that already existed with a wider mode is narrowed before the
  // text goes in.
  QN_TRY(set_mode(dir, 0700).context("set the mode of {}", dir.string()));
  return write_file_atomically(at, json::to_text(copy));
}

bool restore_resolver_copy(const std::filesystem::path& at) {
  auto text = read_text_file(at);
  if (!text) {
    return false;
  }
  const auto copy = json::from_text<ResolverCopy>(*text);
  // A document that does not parse or names an unaccepted path goes the same way as a mismatch: it
  // is removed.
  if (copy && is_resolv_conf_path(copy->path) &&
      read_text_file(copy->path).value_or(std::string()) == copy->written) {
    const auto written = write_file_synced(copy->path, as_bytes(copy->saved));
    if (!written) {
      // Kept for the next try: it holds the only copy of the user's text.
      QN_WARN(kResolverCopyTarget, "restore {} from {}: {:#}", copy->path, at.string(),
              written.error());
      return false;
    }
    QN_WARN(kResolverCopyTarget, "restored {} from {} left by a run that did not end", copy->path,
            at.string());
    ::unlink(at.c_str());
    return true;
  }
  ::unlink(at.c_str());
  return false;
}

Result<std::optional<std::size_t>> recover_host(const std::filesystem::path& state_dir,
                                                const std::filesystem::path& resolver_copy) {
  const auto lock = QN_TRY(StateLock::acquire(state_dir));
  auto restored = QN_TRY(recover_journal(state_dir));
  // After a reboot emptied /run only the copy is left; after a replay it is gone.
  if (restore_resolver_copy(resolver_copy)) {
    // None becomes 1, and 2 replayed changes become 3.
    restored = restored.value_or(0) + 1;
  }
  return restored;
}

}  // namespace qn::net
