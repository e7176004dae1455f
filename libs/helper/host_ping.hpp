#pragma once

// The "ping" command: how long a TCP connect to each host takes, measured on the
// blocking pool, on sockets pinned to the physical network while a tunnel runs.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/protect.hpp"
#include "helper/event_channel.hpp"
#include "helper/messages.hpp"

namespace qn::helper {

// Hosts past this many in one command get no entry.
inline constexpr std::size_t max_ping_hosts = 64;

struct PingTarget {
  std::string host;
  std::uint16_t port = 0;

  friend bool operator==(const PingTarget&, const PingTarget&) = default;
};

// "host:port" when the part after the last ':' is a decimal port (one leading '+'
// allowed); otherwise the whole text on port 443.
PingTarget ping_target(std::string_view text);

// One measurement under `text` as given: ms none on any failure, nothing logged.
// Blocks for up to the 4 s connect limit plus name resolution. `protect` may be null.
PingEntry protected_tcp_ping(const std::string& text, engine::Protect* protect);

// Measures the first 64 hosts side by side on the blocking pool and queues one
// "ping_result" with their entries in list order; a measurement that threw has none.
asio::awaitable<void> ping_hosts(std::vector<std::string> hosts,
                                 std::shared_ptr<engine::Protect> protect, EventSender events);

}  // namespace qn::helper
