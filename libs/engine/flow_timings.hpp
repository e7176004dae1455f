#pragma once

// The periods of a flow's life and of the mux session. One value per engine;
// tests hand in short ones.

#include <chrono>

namespace qn::engine {

struct FlowTimings {
  // How long a flow waits for the application's first bytes to find a host name.
  std::chrono::milliseconds sniff{600};
  // A relay with no chunk in either direction for one to two of these ends.
  std::chrono::milliseconds idle{300'000};
  // The idle period once either direction has reached its end of stream.
  std::chrono::milliseconds after_end{1'000};
  // The bound of each writer's shutdown when a relay finishes.
  std::chrono::milliseconds finish_shutdown{2'000};
  // A finished flow whose queue never drains is reset once strictly longer ago.
  std::chrono::milliseconds reap{10'000};
  // A mux session without sub-streams for this long closes.
  std::chrono::milliseconds mux_idle{16'000};
  // A UDP flow idle for strictly longer than this ends; DNS (port 53) flows sooner.
  std::chrono::milliseconds udp_idle{60'000};
  std::chrono::milliseconds udp_dns_idle{5'000};
};

}  // namespace qn::engine
