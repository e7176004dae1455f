// qn-engine-harness: the packet engine on a TUN device of its own, for netns
// tests. Creates the device and the router from its flags, starts the stack and
// prints "ready". SIGUSR1 prints the counters; SIGUSR2 stops the stack (printing
// "stopped" and the counters); SIGTERM and SIGINT stop it and exit.

#include <fmt/format.h>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "engine/stack.hpp"
#include "net/device.hpp"

namespace {

using namespace qn;

constexpr const char* kUsage =
    "usage: qn-engine-harness [--dev NAME] [--mtu N] [--no-ipv6] [--direct-cidr CIDR]...\n";

struct Options {
  net::NetConfig net;
  engine::RouterRules rules;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool has_value = i + 1 < argc;
    if (flag == "--dev" && has_value) {
      o.net.tun_name = argv[++i];
    } else if (flag == "--mtu" && has_value) {
      o.net.mtu = static_cast<std::uint16_t>(std::stoul(argv[++i]));
    } else if (flag == "--no-ipv6") {
      o.net.ipv6 = false;
    } else if (flag == "--direct-cidr" && has_value) {
      o.rules.cidrs.push_back(argv[++i]);
    } else {
      return std::nullopt;
    }
  }
  return o;
}

void print_counters(const engine::StackStats& s) {
  fmt::print("tx_bytes={} rx_bytes={} tcp_flows={} udp_flows={} tcp_accepted={}\n",
             s.tx_bytes.load(), s.rx_bytes.load(), s.tcp_flows.load(), s.udp_flows.load(),
             s.tcp_accepted.load());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Two threads: stopping blocks one while the writer drains on the other.
  asio::io_context io(2);
  auto device = net::create_tun_device(io.get_executor(), options->net);
  if (!device) {
    fmt::print(stderr, "{:#}\n", device.error());
    return 1;
  }
  auto engine =
      std::make_shared<engine::Engine>(engine::Outbound{}, engine::Router(options->rules));
  auto stack =
      engine::TunStack::start(io.get_executor(), engine, std::move(*device).take_packet_fd());
  if (!stack) {
    fmt::print(stderr, "{:#}\n", stack.error());
    return 1;
  }
  const auto stats = stack->stats();

  asio::signal_set signals(io, SIGUSR1, SIGUSR2, SIGTERM);
  signals.add(SIGINT);
  std::function<void(const std::error_code&, int)> on_signal = [&](const std::error_code& ec,
                                                                   int signal) {
    if (ec) {
      return;
    }
    if (signal == SIGUSR1) {
      print_counters(*stats);
    } else {
      stack->stop();
      if (signal == SIGUSR2) {
        fmt::print("stopped\n");
        print_counters(*stats);
      } else {
        signals.cancel();
        io.stop();
        return;
      }
    }
    signals.async_wait(on_signal);
  };
  signals.async_wait(on_signal);

  fmt::print("ready\n");
  std::fflush(stdout);
  std::thread second([&] { io.run(); });
  io.run();
  second.join();
  return 0;
}
