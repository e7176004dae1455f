#pragma once

// The tunnel service's WARN for refused clients, at most once a second per user:
// any local user can connect in a loop, and one line per refusal would fill the
// disk.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "base/clock.hpp"

namespace qn::helper {

class RefusalLog {
 public:
  explicit RefusalLog(std::shared_ptr<const MonotonicClock> clock = std::make_shared<SteadyClock>())
      : clock_(std::move(clock)) {}

  // WARN "refused a client of uid {}: the service was installed for uid {}", unless
  // one for `peer` was logged less than a second ago: then the refusal is only
  // counted, and the next line for `peer` ends in " ({} more refused)".
  void refused(std::optional<std::uint32_t> peer, std::optional<std::uint32_t> owner);

 private:
  struct PeerLog {
    std::chrono::steady_clock::time_point logged;
    std::uint64_t unlogged = 0;
  };

  std::shared_ptr<const MonotonicClock> clock_;
  // One entry per user ever refused: a bounded set, as only root can pick its uid.
  std::map<std::optional<std::uint32_t>, PeerLog> peers_;
};

}  // namespace qn::helper
