#pragma once

// A command session's record of its tunnel, shared by the session loop, its tasks
// and its start tasks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/async/mutex.hpp"
#include "engine/start_params.hpp"
#include "net/session.hpp"

namespace qn::helper {

struct HelperState {
  // Empty when no tunnel is up, and while a start is in progress.
  std::optional<net::Session> tunnel;
  // Of the last "start" or "update_routing".
  engine::RoutingSpec routing;
  // Of the last "set_adblock".
  std::vector<std::string> adblock_domains;
  // Raised by every tunnel stop and every accepted start: a start task whose value
  // is no longer current discards what it built.
  std::uint64_t generation = 0;
};

// Held by std::shared_ptr. Blocking work under the lock (a watchdog round,
// stopping a superseded session) goes to the blocking pool while the lock is held,
// never onto a runtime thread.
struct SharedHelperState {
  async::AsyncMutex lock;
  HelperState state;  // guarded by lock
};

}  // namespace qn::helper
