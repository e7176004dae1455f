// qn-engine-harness: the packet engine on a TUN device of its own, for netns
// tests and benchmarks. Creates the device, the router, the node settings and the
// flow timings from its flags, starts the stack and prints "ready". SIGUSR1
// prints the counters; SIGUSR2 stops the stack (printing "stopped" and the
// counters); SIGTERM and SIGINT stop it and exit.
//
// Each line of standard input is a new rule set in the words of the rule flags
// ("--direct-cidr 203.0.113.10/32 --adblock ads.example"; an empty line for
// none): the router is replaced and the live flows re-decided, as a settings
// change does, then "router replaced" is printed ("bad rules: LINE" on the error
// output for a line it cannot read).

#include <fmt/format.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read_until.hpp>
#include <asio/signal_set.hpp>
#include <asio/streambuf.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <sstream>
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

// Adds `value` to the rule list `flag` names; false when no list has that name.
bool add_rule(engine::RouterRules& rules, const std::string& flag, const std::string& value) {
  const std::map<std::string, std::vector<std::string>*> lists = {
      {"--direct-cidr", &rules.cidrs},  {"--direct-suffix", &rules.suffixes},
      {"--direct-exact", &rules.exact}, {"--always-direct", &rules.always_direct},
      {"--adblock", &rules.adblock},
  };
  const auto list = lists.find(flag);
  if (list == lists.end()) {
    return false;
  }
  list->second->push_back(value);
  return true;
}

std::optional<engine::RouterRules> parse_rule_line(const std::string& line) {
  std::istringstream words(line);
  engine::RouterRules rules;
  std::string flag;
  while (words >> flag) {
    std::string value;
    if (!(words >> value) || !add_rule(rules, flag, value)) {
      return std::nullopt;
    }
  }
  return rules;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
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
    } else if (add_rule(o.rules, flag, value)) {
      continue;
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

// Reads rule lines from standard input until its end; see the top of the file.
class RuleLines {
 public:
  RuleLines(asio::io_context& io, std::shared_ptr<engine::Engine> engine,
            engine::StackSender commands)
      : input_(io), engine_(std::move(engine)), commands_(std::move(commands)) {}

  // An input that cannot be watched (a regular file, /dev/null) gives no lines.
  void start() {
    const int fd = ::dup(STDIN_FILENO);
    std::error_code ec;
    input_.assign(fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    read_next();
  }

 private:
  void read_next() {
    asio::async_read_until(input_, buffer_, '\n', [this](const std::error_code& ec, std::size_t n) {
      if (ec) {
        return;
      }
      const auto begin = asio::buffers_begin(buffer_.data());
      const std::string line(begin, begin + static_cast<std::ptrdiff_t>(n - 1));
      buffer_.consume(n);
      apply(line);
      read_next();
    });
  }

  void apply(const std::string& line) {
    const auto rules = parse_rule_line(line);
    if (!rules) {
      fmt::print(stderr, "bad rules: {}\n", line);
      return;
    }
    engine_->set_router(engine::Router(*rules));
    // Packets read after this line queue behind the command, so they meet the new router.
    engine::send_stack_command(commands_, engine::stack_command::Reroute{});
    fmt::print("router replaced\n");
    std::fflush(stdout);
  }

  asio::posix::stream_descriptor input_;
  asio::streambuf buffer_;
  const std::shared_ptr<engine::Engine> engine_;
  const engine::StackSender commands_;
};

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
  const engine::TunFraming framing = device->framing();
  auto stack = engine::TunStack::start(io.get_executor(), engine,
                                       std::move(*device).take_packet_fd(), framing);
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

  RuleLines rule_lines(io, engine, stack->commands());
  rule_lines.start();

  fmt::print("ready\n");
  std::fflush(stdout);
  std::thread second([&] { io.run(); });
  io.run();
  second.join();
  return 0;
}
