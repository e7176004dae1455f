#pragma once

// The periods of a TCP flow's life. One value per engine; tests hand in short ones.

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
};

}  // namespace qn::engine
