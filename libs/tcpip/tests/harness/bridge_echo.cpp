#include "bridge_echo.hpp"

#include <poll.h>
#include <unistd.h>

#include <cstdint>

#include "tcpip/bridge.hpp"
#include "tcpip/port.hpp"

namespace qn::tcpip::harness {
namespace {

volatile std::sig_atomic_t g_shutdown = 0;
int g_tun = -1;

struct Flow {
  TcpHandle pcb;
};

void on_output(const std::uint8_t* data, std::uint16_t len, int) {
  if (::write(g_tun, data, len) < 0) {
    // A full device queue drops the packet; TCP sends it again.
  }
}

void* on_accept(const std::uint8_t*, std::uint16_t, const std::uint8_t*, std::uint16_t, int,
                TcpHandle pcb) {
  return new Flow{pcb};
}

// Echoes short messages: what the send buffer does not take ends the flow. The
// peer's FIN changes nothing, so a half-closed connection stays open until the
// bridge goes.
void on_recv(void* conn, const std::uint8_t* data, std::uint16_t len) {
  auto* flow = static_cast<Flow*>(conn);
  if (!data) {
    return;
  }
  if (bridge_tcp_write(flow->pcb, data, len) != 0) {
    bridge_tcp_abort(flow->pcb);
    delete flow;
    return;
  }
  bridge_tcp_recved(flow->pcb, len);
  bridge_tcp_output(flow->pcb);
}

void on_err(void* conn, int) { delete static_cast<Flow*>(conn); }

}  // namespace

int run_bridge_echo(int tun_fd, const volatile std::sig_atomic_t& stop) {
  g_tun = tun_fd;
  struct sigaction sa {};
  sa.sa_handler = [](int) { g_shutdown = 1; };
  sigaction(SIGUSR1, &sa, nullptr);
  bridge_set_output_fn(on_output);
  bridge_set_accept_fn(on_accept);
  bridge_set_recv_fn(on_recv);
  bridge_set_err_fn(on_err);
  bridge_reset_timeouts();
  bridge_init();

  constexpr std::uint32_t kTick = 250;  // the stack thread's timer period
  std::uint32_t next_tick = sys_now() + kTick;
  std::uint8_t buf[65536];
  while (!stop) {
    if (g_shutdown) {
      g_shutdown = 0;
      bridge_shutdown();
    }
    const auto left = static_cast<std::int32_t>(next_tick - sys_now());
    pollfd pfd{tun_fd, POLLIN, 0};
    if (::poll(&pfd, 1, left > 0 ? left : 0) > 0 && (pfd.revents & POLLIN)) {
      bridge_begin_input_batch();
      for (int i = 0; i < 256; ++i) {
        const ssize_t n = ::read(tun_fd, buf, sizeof buf);
        if (n <= 0) {
          break;
        }
        bridge_input(buf, static_cast<int>(n));
      }
      bridge_end_input_batch();
    }
    if (static_cast<std::int32_t>(sys_now() - next_tick) >= 0) {
      bridge_check_timeouts();
      next_tick += kTick;
    }
  }
  bridge_shutdown();
  return 0;
}

}  // namespace qn::tcpip::harness
