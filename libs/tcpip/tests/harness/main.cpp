// The test harness: the core on a TUN device, with built-in applications. Runs
// inside a network namespace that the test made; prints "ready" once the device
// exists and runs until SIGTERM.
//
//   qn_tcpip_harness --dev NAME [--source-bytes N] [--sink-digest] [--loss P]
//                    [--reorder P] [--dup P] [--seed N] [--corrupt-port PORT]
//   qn_tcpip_harness --dev NAME --bridge     (echo through the bridge; see bridge_echo.hpp)

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps.hpp"
#include "bridge_echo.hpp"
#include "impair.hpp"
#include "tcpip/core.hpp"
#include "tcpip/wire/checksum.hpp"
#include "tun.hpp"

using namespace qn;
using namespace qn::tcpip;
using namespace qn::tcpip::harness;

namespace {

volatile sig_atomic_t g_stop = 0;

// More than the device's queue holds: a wake-up drains it, so the senders hear
// from each connection once per wake-up.
constexpr int kReadBatch = 1024;

std::uint32_t now_ms() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
}

struct Options {
  std::string dev;
  AppConfig apps;
  ImpairConfig impair;
  std::uint64_t seed = 1;
  int corrupt_port = -1;
  bool bridge = false;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--bridge") {
      o.bridge = true;
      continue;
    }
    if (k == "--sink-digest") {
      o.apps.sink_digest = true;
      continue;
    }
    if (i + 1 == argc) {
      break;
    }
    const char* v = argv[++i];
    if (k == "--dev") {
      o.dev = v;
    } else if (k == "--source-bytes") {
      o.apps.source_bytes = std::strtoull(v, nullptr, 10);
    } else if (k == "--loss") {
      o.impair.loss = std::atof(v);
    } else if (k == "--reorder") {
      o.impair.reorder = std::atof(v);
    } else if (k == "--dup") {
      o.impair.dup = std::atof(v);
    } else if (k == "--seed") {
      o.seed = std::strtoull(v, nullptr, 10);
    } else if (k == "--corrupt-port") {
      o.corrupt_port = std::atoi(v);
    }
  }
  return o;
}

// The test waits for this line before it sets up the device's addresses.
void announce_ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

struct Output {
  int fd;
  int corrupt_port;
  Impair* impair = nullptr;
};

// Spoils the TCP checksum of the first data segment from `port`, once.
void corrupt_once(Bytes& packet, int port) {
  static bool done = false;
  if (done || packet.size() < 40 || packet[9] != 6) {
    return;
  }
  const std::size_t hl = (packet[0] & 0x0F) * 4u;
  const std::size_t thl = (packet[hl + 12] >> 4) * 4u;
  if (load_be16(packet.data() + hl) == port && packet.size() > hl + thl) {
    packet[hl + 16] ^= 0x5A;
    done = true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse(argc, argv);
  if (opt.dev.empty()) {
    std::fprintf(stderr, "usage: %s --dev NAME [options]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = [](int) { g_stop = 1; };
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  const int fd = open_tun(opt.dev);
  if (fd < 0) {
    std::fprintf(stderr, "open tun %s: %s\n", opt.dev.c_str(), std::strerror(errno));
    return 1;
  }
  if (opt.bridge) {
    announce_ready();
    return run_bridge_echo(fd, g_stop);
  }
  Core core(now_ms(), static_cast<std::uint32_t>(opt.seed * 2654435761u));
  Impair to_tun(opt.impair, opt.seed * 7 + 1, [fd](ByteSpan p) {
    if (::write(fd, p.data(), p.size()) < 0) {
      // A full device queue drops the packet; TCP sends it again.
    }
  });
  Bytes scratch;
  scratch.reserve(65536);
  Output output{fd, opt.corrupt_port, &to_tun};
  NetifConfig cfg;
  cfg.mtu = 1400;
  cfg.state = &output;
  cfg.output_ip4 = [](void* state, ByteSpan packet) {
    auto* o = static_cast<Output*>(state);
    if (o->corrupt_port >= 0) {
      Bytes copy(packet.begin(), packet.end());
      corrupt_once(copy, o->corrupt_port);
      o->impair->pass(copy, now_ms());
      return;
    }
    o->impair->pass(packet, now_ms());
  };
  core.netif_add(cfg);
  core.netif_set_up();
  install_apps(core, opt.apps);
  Impair to_core(opt.impair, opt.seed * 13 + 5, [&core](ByteSpan p) {
    remember_udp_destination(p);
    core.ip_input(p, now_ms());
  });

  announce_ready();

  Bytes buf(65536);
  while (!g_stop) {
    const std::uint32_t now = now_ms();
    int timeout = 1000;
    for (auto due : {core.poll_at(), to_tun.due(), to_core.due()}) {
      if (due) {
        const auto left = static_cast<std::int32_t>(*due - now);
        timeout = std::min(timeout, std::max(left, 0));
      }
    }
    pollfd pfd{fd, POLLIN, 0};
    const int r = ::poll(&pfd, 1, timeout);
    if (r > 0 && (pfd.revents & POLLIN)) {
      // What one wake-up finds is one batch: each connection answers it once.
      core.begin_input_batch();
      for (int i = 0; i < kReadBatch; ++i) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) {
          break;
        }
        to_core.pass({buf.data(), static_cast<std::size_t>(n)}, now_ms());
      }
      core.end_input_batch();
    }
    const std::uint32_t t = now_ms();
    to_core.tick(t);
    to_tun.tick(t);
    core.sys_check_timeouts(t);
  }
  ::close(fd);
  return 0;
}
