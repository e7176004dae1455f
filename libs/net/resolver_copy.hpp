#pragma once

// A copy of the resolver file's old text that outlives a reboot. The journal lives
// under /run, which a reboot empties: without this copy, a power loss while the
// generated resolver file is in place would keep it for ever and lose the user's.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/json/record.hpp"

namespace qn::net {

// Where the tunnel side keeps it: its persistent state directory.
inline constexpr const char* resolver_copy_path = "/var/lib/quorvanet/resolv.conf.saved";

// The copy's document: the resolver file, its text before, and the text written
// over it.
struct ResolverCopy {
  std::string path;
  std::string saved;
  std::string written;
  static constexpr auto json_record =
      json::record<ResolverCopy>("ResolverCopy", json::required("path", &ResolverCopy::path),
                                 json::required("saved", &ResolverCopy::saved),
                                 json::required("written", &ResolverCopy::written));
};

// Writes `copy` to `at` (mode 0600, its directory created with mode 0700).
Result<void> keep_resolver_copy(const std::filesystem::path& at, const ResolverCopy& copy);

// With no journal left (a reboot emptied /run): puts the saved text back when the
// resolver file still holds exactly the text written, and removes the copy
// either way (the system has rewritten the file since). True when it restored.
// Nothing happens without a copy at `at`.
bool restore_resolver_copy(const std::filesystem::path& at);

// What a run that did not end left on the host, under the state lock: the journal
// in `state_dir` replayed (recover_journal), then the copy at `resolver_copy`
// restored. None when neither was there, else the number of changes restored.
Result<std::optional<std::size_t>> recover_host(const std::filesystem::path& state_dir,
                                                const std::filesystem::path& resolver_copy);

}  // namespace qn::net
