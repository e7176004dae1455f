// qn-engine-harness: the packet engine on a TUN device of its own, for netns
// tests and benchmarks. Creates the device, the router, the node settings and the
// flow timings from its flags, starts the stack and prints "ready". SIGUSR1
// prints the counters; SIGUSR2 stops the stack (printing "stopped" and the
// counters); SIGTERM and SIGINT stop it and exit.

#include <fmt/format.h>
#include <net/if.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "engine/stack.hpp"
#include "net/device.hpp"
#include "node_options.hpp"

namespace {

using namespace qn;

constexpr const char* kUsage =
    "usage: qn-engine-harness [--dev NAME] [--mtu N] [--no-ipv6] [--protect-dev NAME]\n"
    "         [--direct-cidr CIDR]... [--direct-suffix NAME]... [--direct-exact NAME]...\n"
    "         [--always-direct TEXT]... [--adblock NAME]...\n"
    "         [--sniff-ms N] [--idle-ms N] [--after-end-ms N] [--shutdown-ms N] [--reap-ms N]\n"
    "         [--server HOST --port PORT --uuid UUID --sni NAME --public-key KEY\n"
    "          [--short-id HEX] [--fingerprint NAME] [--flow FLOW]]\n";

// Pins every outbound socket to one device, as the real protector pins them to
// the physical interface, so that they leave past the TUN. Without a device
// sockets are left as they are.
class BindToDevice final : public engine::Protect {
 public:
  explicit BindToDevice(std::string device) : device_(std::move(device)) {}

  Result<void> protect(int fd) override {
    if (device_.empty()) {
      return {};
    }
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device_.c_str(),
                     static_cast<socklen_t>(device_.size())) != 0) {
      return Error::last_os_error().context("bind to device {}", device_);
    }
    return {};
  }

 private:
  const std::string device_;
};

struct Options {
  net::NetConfig net;
  engine::RouterRules rules;
  engine::FlowTimings timings;
  std::string protect_device;
  std::map<std::string, std::string> node;
};

std::optional<std::chrono::milliseconds> parse_ms(const std::string& text) {
  try {
    std::size_t used = 0;
    const unsigned long v = std::stoul(text, &used);
    if (used == text.size()) {
      return std::chrono::milliseconds(v);
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  const std::map<std::string, std::vector<std::string>*> lists = {
      {"--direct-cidr", &o.rules.cidrs},  {"--direct-suffix", &o.rules.suffixes},
      {"--direct-exact", &o.rules.exact}, {"--always-direct", &o.rules.always_direct},
      {"--adblock", &o.rules.adblock},
  };
  const std::map<std::string, std::chrono::milliseconds*> periods = {
      {"--sniff-ms", &o.timings.sniff},         {"--idle-ms", &o.timings.idle},
      {"--after-end-ms", &o.timings.after_end}, {"--shutdown-ms", &o.timings.finish_shutdown},
      {"--reap-ms", &o.timings.reap},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--no-ipv6") {
      o.net.ipv6 = false;
      continue;
    }
    if (i + 1 >= argc) {
      return std::nullopt;
    }
    const std::string value = argv[++i];
    if (flag == "--dev") {
      o.net.tun_name = value;
    } else if (flag == "--mtu") {
      o.net.mtu = static_cast<std::uint16_t>(std::stoul(value));
    } else if (flag == "--protect-dev") {
      o.protect_device = value;
    } else if (auto list = lists.find(flag); list != lists.end()) {
      list->second->push_back(value);
    } else if (auto period = periods.find(flag); period != periods.end()) {
      auto ms = parse_ms(value);
      if (!ms) {
        return std::nullopt;
      }
      *period->second = *ms;
    } else if (tools::is_node_option(flag)) {
      o.node[flag] = value;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// Without node settings a proxied flow fails to dial.
Result<engine::Outbound> make_outbound(const Options& o) {
  engine::Outbound outbound;
  outbound.protect = std::make_shared<BindToDevice>(o.protect_device);
  if (!o.node.empty()) {
    outbound.config = QN_TRY(tools::node_config(o.node));
  }
  return outbound;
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
  auto outbound = make_outbound(*options);
  if (!outbound) {
    fmt::print(stderr, "{:#}\n", outbound.error());
    return 2;
  }
  auto engine = std::make_shared<engine::Engine>(std::move(*outbound),
                                                 engine::Router(options->rules), options->timings);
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
