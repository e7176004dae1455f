#pragma once

// Server latencies: one online server per country, timed from here while no tunnel
// is up, or by the tunnel side through protected sockets while one is.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/records/catalogue.hpp"
#include "backend/context.hpp"

namespace qn::backend {

struct PingTarget {
  std::string country;
  std::string host;
  std::uint16_t port = 443;

  // "host:port", the text the tunnel side is asked about and answers with.
  std::string host_text() const;
  friend bool operator==(const PingTarget&, const PingTarget&) = default;
};

// In catalogue order: the first server of each country whose status is exactly
// "online"; its port, or 443 when it has none.
std::vector<PingTarget> ping_targets(const std::vector<api::Server>& servers);

// Country code to milliseconds; none: no answer.
using Latencies = std::map<std::string, std::optional<std::uint32_t>>;

// One measurement at a time (a second one ends at once, silently): PingBusy(true),
// the server list, then PingResults, or Notice PingFailed when the list failed and
// `manual` is set or the failure was not for lack of network; then PingBusy(false).
asio::awaitable<void> protected_ping(std::shared_ptr<BackendContext> ctx, bool manual);

}  // namespace qn::backend
