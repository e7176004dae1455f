#pragma once

#include <string>

namespace qn::tcpip::harness {

// Opens a layer-3 TUN device without packet information; returns the
// non-blocking descriptor or -1 with errno set.
int open_tun(const std::string& name);

}  // namespace qn::tcpip::harness
