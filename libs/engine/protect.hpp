#pragma once

// Pins a fresh outbound socket to the physical network before it sends anything,
// so that its traffic does not loop back into the tunnel.

#include "base/error.hpp"

namespace qn::engine {

class Protect {
 public:
  virtual ~Protect() = default;
  // Called with the descriptor of a socket that has not sent anything yet, from
  // any worker thread, possibly several at once: implementations lock for
  // themselves. A failure means the socket must not be used.
  virtual Result<void> protect(int fd) = 0;
};

}  // namespace qn::engine
