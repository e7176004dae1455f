#pragma once

// Copies a flow both ways between the application's halves and the outbound's
// until both directions have ended, either fails, or the flow falls idle; then
// shuts both writers, each within a bound.

#include <asio/awaitable.hpp>
#include <cstdint>

#include "base/error.hpp"
#include "engine/flow_timings.hpp"
#include "engine/idle.hpp"
#include "engine/stream.hpp"

namespace qn::engine {

struct RelayCounters {
  std::uint64_t up = 0;    // bytes read from the application
  std::uint64_t down = 0;  // bytes read from the outbound
};

// Reads and writes one chunk at a time until the reader's end of stream. Each
// chunk marks `idle` and counts when read, before it is written.
asio::awaitable<Result<void>> copy_stream(StreamReader& reader, StreamWriter& writer,
                                          std::uint64_t& counter, IdleState& idle);

// The idle period is `timings.idle` while both directions run and
// `timings.after_end` once either has ended. An application's end of stream is
// passed on as the outbound's shutdown, so a server that answers after it does.
asio::awaitable<void> relay_with_idle(StreamReader& app_reader, StreamWriter& app_writer,
                                      StreamReader& out_reader, StreamWriter& out_writer,
                                      RelayCounters& counters, const FlowTimings& timings);

}  // namespace qn::engine
