#pragma once

// The traffic arithmetic of the usage record: which UTC day and month the counters
// belong to, and what one stats report of the tunnel adds.

#include <chrono>
#include <cstdint>

#include "api/records/client_cache.hpp"
#include "backend/context.hpp"

namespace qn::backend {

// Starts the today counters on a new UTC day and the month counters on a new UTC
// month; a time before 1970 counts as 1970-01-01.
void roll_usage_day(api::Usage& usage, std::chrono::system_clock::time_point now);

// Counts one report of the session totals `rx` and `tx` taken at `now`: rolls the
// day first, so the first report of a day counts into that day, then adds what
// each total grew since the session counters (the whole value when it went down:
// the tunnel's counter restarted), and stores the report as the session counters.
void count_usage_report(UsageState& usage, std::uint64_t rx, std::uint64_t tx,
                        std::chrono::system_clock::time_point now);

}  // namespace qn::backend
