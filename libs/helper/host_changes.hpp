#pragma once

// The tunnel starts, stops and watchdog rounds under way in the process, so that
// it ends only after them: one cut off midway leaves the host half changed until
// a later run replays the journal.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>

namespace qn::helper {

// Held for as long as a change to the host may be under way.
using HostChange = std::shared_ptr<void>;
HostChange begin_host_change();

// Returns once no change is under way (true) or when `limit` has passed (false).
asio::awaitable<bool> host_changes_done(std::chrono::steady_clock::duration limit);

// host_changes_done with the limit the modes give them before they exit, and a
// WARN when it passes.
asio::awaitable<void> finish_host_changes();

}  // namespace qn::helper
