// qn-session: a network session driven from the command line, for the session's
// end-to-end tests. It reads start parameters from a JSON file, starts the session
// on a three-thread io_context and prints "up", or the error chain and exits 1.
// SIGTERM stops it ("down N", exit 0); SIGUSR1 runs one watchdog round ("check
// true" or "check false"). --recover takes the state lock and replays a journal
// left behind ("none" or the number of entries).
//
// It changes the routes, DNS and rp_filter of wherever it runs, so it refuses to
// start unless its network namespace and its /etc/resolv.conf are the ones the
// test names.

#include <fmt/format.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async/blocking_pool.hpp"
#include "base/async/task.hpp"
#include "base/file.hpp"
#include "base/json/codec.hpp"
#include "engine/start_params.hpp"
#include "helper/session_config.hpp"
#include "net/session.hpp"

namespace {

using namespace qn;

constexpr const char* kUsage =
    "usage: qn-session --netns LINK --resolv-conf DEV:INO PARAMS.json\n"
    "                  [--die-after-save K] [--path-probe-fails]\n"
    "       qn-session --netns LINK --resolv-conf DEV:INO --recover\n";

struct Options {
  std::string netns;
  std::string resolv_conf;
  std::optional<std::string> params;
  bool recover = false;
  int die_after_save = 0;  // 0: never
  bool path_probe_fails = false;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--recover") {
      o.recover = true;
    } else if (arg == "--path-probe-fails") {
      o.path_probe_fails = true;
    } else if ((arg == "--netns" || arg == "--resolv-conf" || arg == "--die-after-save") &&
               i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--netns") {
        o.netns = value;
      } else if (arg == "--resolv-conf") {
        o.resolv_conf = value;
      } else {
        o.die_after_save = std::stoi(value);
      }
    } else if (!arg.starts_with("--") && !o.params) {
      o.params = arg;
    } else {
      return std::nullopt;
    }
  }
  if (o.netns.empty() || o.resolv_conf.empty() || o.recover == o.params.has_value()) {
    return std::nullopt;
  }
  return o;
}

std::string dev_ino(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) {
    return "none";
  }
  return fmt::format("{}:{}", st.st_dev, st.st_ino);
}

std::string ns_link(const char* path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

void say(std::string_view line) {
  fmt::print("{}\n", line);
  std::fflush(stdout);
}

Result<net::SessionConfig> session_config(const std::filesystem::path& path) {
  const std::string text = QN_TRY(read_file(path).context("read {}", path.string()));
  const auto params = QN_TRY(json::from_text<engine::StartParams>(text));
  return helper::build_session_config(params, {});
}

int recover(const Options&) {
  const net::NetConfig defaults;
  auto lock = net::StateLock::acquire(defaults.state_dir);
  if (!lock) {
    say(fmt::format("{:#}", lock.error()));
    return 1;
  }
  auto recovered = net::recover_journal(defaults.state_dir);
  if (!recovered) {
    say(fmt::format("{:#}", recovered.error()));
    return 1;
  }
  say(*recovered ? std::to_string(**recovered) : "none");
  return 0;
}

// Starts the session, then answers signals one at a time until SIGTERM.
asio::awaitable<void> run(net::SessionConfig config, asio::signal_set& signals, int& status) {
  auto started = co_await net::start_tunnel_session(std::move(config));
  if (!started) {
    say(fmt::format("{:#}", started.error()));
    status = 1;
    co_return;
  }
  net::Session session = std::move(*started);
  say("up");
  for (;;) {
    const int signal = co_await signals.async_wait(asio::use_awaitable);
    if (signal == SIGUSR1) {
      const bool added = co_await async::run_blocking([&] { return session.check_network(); });
      say(added ? "check true" : "check false");
      continue;
    }
    const std::size_t failed = co_await async::run_blocking([&] { return session.stop(); });
    say(fmt::format("down {}", failed));
    co_return;
  }
}

// The process ends with the session, however its task ends.
asio::awaitable<void> run_then_stop(net::SessionConfig config, asio::signal_set& signals,
                                    int& status, asio::io_context& io) {
  struct StopAtEnd {
    asio::io_context& io;
    ~StopAtEnd() { io.stop(); }
  } stop_at_end{io};
  co_await run(std::move(config), signals, status);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (ns_link("/proc/self/ns/net") != options->netns ||
      dev_ino("/etc/resolv.conf") != options->resolv_conf) {
    fmt::print(stderr, "not inside the test's namespaces: {} {}\n", ns_link("/proc/self/ns/net"),
               dev_ino("/etc/resolv.conf"));
    return 3;
  }
  if (options->recover) {
    return recover(*options);
  }
  auto config = session_config(*options->params);
  if (!config) {
    say(fmt::format("{:#}", config.error()));
    return 1;
  }
  if (options->die_after_save > 0) {
    config->journal.after_save = [left = options->die_after_save]() mutable {
      if (--left == 0) {
        std::raise(SIGKILL);
      }
    };
  }
  if (options->path_probe_fails) {
    config->path_probe = [](std::uint32_t, std::span<const asio::ip::address_v4>) { return false; };
  }

  asio::io_context io(3);
  asio::signal_set signals(io, SIGTERM, SIGUSR1);
  int status = 0;
  const async::TaskHandle task =
      async::spawn(io.get_executor(), run_then_stop(std::move(*config), signals, status, io));
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] { io.run(); });
  }
  io.run();
  for (auto& t : threads) {
    t.join();
  }
  return status;
}
