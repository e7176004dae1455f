#pragma once

// The port functions the core and the bridge call: the clock, the random source
// and the log sink.

#include <cstdint>

namespace qn::tcpip {

// Milliseconds since the first call in the process, from the monotonic clock,
// wrapping at 2^32.
std::uint32_t sys_now();

// xorshift64 over a per-thread state seeded from the real-time clock; the high
// 32 bits of each step. Only for the starting points of ephemeral ports.
std::uint32_t lwip_rand();

// One log record of target "lwip": priority 5 or lower is Debug, 6 or higher
// Error, except the send-buffer-full message of bridge_tcp_write, which is Debug.
void lwip_log_sink(int priority, const char* text);

}  // namespace qn::tcpip
