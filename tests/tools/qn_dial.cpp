// qn-dial: opens one outbound stream, through the node or direct, and copies
// standard input to it and it to standard output, like nc over the tunnel's
// outbound path. For tests and benchmarks.

#include <fmt/format.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <thread>

#include "base/async/queue.hpp"
#include "base/async/task.hpp"
#include "base/text.hpp"
#include "engine/dial.hpp"
#include "node_options.hpp"

namespace {

using namespace qn;

constexpr const char* kUsage =
    "usage: qn-dial --server HOST --port PORT --uuid UUID --sni NAME --public-key KEY\n"
    "               [--short-id HEX] [--fingerprint NAME] [--flow FLOW] [--direct]\n"
    "               TARGET_HOST TARGET_PORT\n";

// Tests and benchmarks run on loopback: nothing needs pinning to an interface.
class NoProtect final : public engine::Protect {
 public:
  Result<void> protect(int) override { return {}; }
};

struct Options {
  std::map<std::string, std::string> values;
  bool direct = false;
  std::string target_host;
  std::uint16_t target_port = 0;
};

Result<Options> parse_options(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--direct") {
      o.direct = true;
      continue;
    }
    if (tools::is_node_option(arg)) {
      if (i + 1 >= argc) {
        return io_other(fmt::format("{} needs a value", arg));
      }
      o.values[arg] = argv[++i];
    } else if (arg.starts_with("--")) {
      return io_other(fmt::format("unknown option {}", arg));
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) {
    return io_other("expected TARGET_HOST TARGET_PORT");
  }
  o.target_host = positional[0];
  const auto port = tools::parse_port(positional[1]);
  if (!port) {
    return io_other(fmt::format("bad target port {}", positional[1]));
  }
  o.target_port = *port;
  return o;
}

Result<engine::Outbound> make_outbound(const Options& o) {
  engine::Outbound outbound;
  outbound.protect = std::make_shared<NoProtect>();
  if (o.direct) {
    return outbound;
  }
  auto config = tools::node_config(o.values);
  if (!config) {
    return std::move(config.error()).context("without --direct");
  }
  outbound.config = std::move(*config);
  return outbound;
}

// Standard input may be a file or /dev/null, which the reactor cannot watch, so a
// plain thread reads it and queues the chunks; an empty chunk marks its end.
void read_stdin(async::UnboundedQueue<Bytes>::Sender sender) {
  Bytes buf(65536);
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
    if (n <= 0) {
      sender.send(Bytes{});
      return;
    }
    sender.send(Bytes(buf.begin(), buf.begin() + n));
  }
}

asio::awaitable<Result<void>> upload(async::UnboundedQueue<Bytes>::Receiver input,
                                     engine::StreamWriter& writer) {
  while (true) {
    // Awaited into a variable: GCC 12 miscompiles a co_await in a loop condition.
    auto chunk = co_await input.recv();
    if (!chunk || chunk->empty()) {
      break;
    }
    if (auto sent = co_await writer.write_all(*chunk); !sent) {
      co_return std::move(sent.error()).context("send");
    }
  }
  co_return co_await writer.shutdown();
}

asio::awaitable<void> upload_into(async::UnboundedQueue<Bytes>::Receiver input,
                                  engine::StreamWriter& writer, Result<void>& result) {
  result = co_await upload(std::move(input), writer);
}

Result<void> write_stdout(ByteSpan data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, data.data() + off, data.size() - off);
    if (n < 0) {
      return Error::last_os_error().context("write standard output");
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

// Ends when the far side ends its direction.
asio::awaitable<Result<void>> download(engine::StreamReader& reader) {
  while (true) {
    auto chunk = co_await reader.read();
    if (!chunk) {
      co_return std::move(chunk.error()).context("receive");
    }
    if (!*chunk) {
      co_return Result<void>{};
    }
    if (auto written = write_stdout(**chunk); !written) {
      co_return written;
    }
  }
}

asio::awaitable<Result<void>> run(const Options& options, const engine::Outbound& outbound,
                                  async::UnboundedQueue<Bytes>::Receiver input) {
  const proto::Target target{proto::TargetAddr::parse(options.target_host), options.target_port};
  const auto action = options.direct ? engine::RouteAction::Direct : engine::RouteAction::Proxy;
  auto stream = co_await engine::connect_outbound(outbound, action, target, {});
  if (!stream) {
    co_return std::move(stream.error());
  }
  auto writer = std::move(stream->writer);
  auto reader = std::move(stream->reader);
  Result<void> up_result;
  // The upload refers to this frame: it is ended and joined before the frame goes.
  const auto upload_task = async::spawn(co_await asio::this_coro::executor,
                                        upload_into(std::move(input), *writer, up_result));
  auto down_result = co_await download(*reader);
  // The far side is done: an unfinished upload is abandoned.
  upload_task.abort();
  const auto uploaded = co_await upload_task.join();
  if (!down_result) {
    co_return down_result;
  }
  if (uploaded.kind == async::TaskOutcome::Kind::Failed) {
    co_return io_other(uploaded.what).context("send");
  }
  co_return up_result;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "qn-dial: %s\n%s", fmt::format("{:#}", options.error()).c_str(), kUsage);
    return 2;
  }
  auto outbound = make_outbound(*options);
  if (!outbound) {
    std::fprintf(stderr, "qn-dial: %s\n", fmt::format("{:#}", outbound.error()).c_str());
    return 2;
  }
  auto [sender, receiver] = async::UnboundedQueue<Bytes>::channel();
  std::thread(read_stdin, std::move(sender)).detach();  // ends with the process

  asio::io_context io;
  Result<void> result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        result = co_await run(*options, *outbound, std::move(receiver));
        io.stop();  // the stream is done, whatever still waits on the context
      },
      // An exception leaves io.run() instead of vanishing.
      [](std::exception_ptr e) {
        if (e) {
          std::rethrow_exception(e);
        }
      });
  io.run();
  if (!result) {
    std::fprintf(stderr, "qn-dial: %s\n", fmt::format("{:#}", result.error()).c_str());
    return 1;
  }
  return 0;
}
