#pragma once

// The harness's second mode: the stack driven through the bridge the way the
// stack thread drives it, with an echo behind every accepted connection that
// never closes it. SIGUSR1 asks for bridge_shutdown at the next turn of the loop.

#include <csignal>

namespace qn::tcpip::harness {

// Runs on the TUN descriptor until `stop` is set; returns the exit status.
int run_bridge_echo(int tun_fd, const volatile std::sig_atomic_t& stop);

}  // namespace qn::tcpip::harness
