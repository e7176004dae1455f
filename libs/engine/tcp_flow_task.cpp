#include "engine/tcp_flow_task.hpp"

#include <asio/cancellation_state.hpp>
#include <asio/this_coro.hpp>
#include <exception>

#include "base/async/timeout.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engine/dial.hpp"
#include "engine/relay.hpp"
#include "engine/tcp_sniff.hpp"

namespace qn::engine {
namespace {

constexpr const char* kFlowTaskTarget = "qn_engine::tcp_flow";
// Sniffing stops waiting once more than this is buffered.
constexpr std::size_t kSniffLimit = 4095;

enum class Ending { Close, Abort };

struct Sniffed {
  Bytes first;
  bool eof = false;
};

bool enough_to_decide(ByteSpan first) {
  return sniff_tls_sni(first) || sniff_http_host(first) || first.size() > kSniffLimit ||
         first_bytes_complete(first);
}

// The application's first bytes, until a decision is possible or the period ends.
asio::awaitable<Sniffed> sniff_first_bytes(FlowChannel::Receiver& rx,
                                           std::chrono::milliseconds period) {
  Sniffed out;
  const auto deadline = async::SteadyClock::now() + period;
  for (;;) {
    auto item = co_await async::with_deadline(rx.recv(), deadline);
    if (!item) {
      break;
    }
    if (!*item || (*item)->empty()) {
      out.eof = true;
      break;
    }
    out.first.insert(out.first.end(), (*item)->begin(), (*item)->end());
    if (enough_to_decide(out.first)) {
      break;
    }
  }
  co_return out;
}

void send_op(const FlowTaskArgs& args, TcpOp op) {
  // Nobody listens once the stack thread is gone; the task runs to its end anyway.
  (void)send_stack_command(args.commands, stack_command::TcpOp(args.id, std::move(op)));
}

asio::awaitable<Ending> run_flow(FlowTaskArgs& args, const std::string& dst) {
  const FlowTimings& timings = args.engine->timings();
  Sniffed sniffed;
  if (args.sniff) {
    sniffed = co_await sniff_first_bytes(args.rx, timings.sniff);
    if (sniffed.eof && sniffed.first.empty()) {
      co_return Ending::Close;  // opened and closed without a byte: nothing to decide
    }
  }
  std::optional<std::string> host;
  if (!sniffed.first.empty()) {
    host = sniff_tls_sni(sniffed.first);
    if (!host) {
      host = sniff_http_host(sniffed.first);
    }
  }
  auto router = args.engine->router();
  std::optional<std::string_view> host_view;
  if (host) {
    host_view = *host;
  }
  const RouteAction action = router->decide(args.dst_address, host_view);
  QN_DEBUG(kFlowTaskTarget, "tcp {} sniff={} -> {}", dst, debug_option(host), action);
  send_op(args, tcp_op::Attach(host, std::move(router), action));
  if (action == RouteAction::Reject) {
    co_return Ending::Abort;
  }

  const proto::Target target{proto::TargetAddr::ip(args.dst_address), args.dst_port};
  auto outbound =
      co_await connect_outbound(*args.engine->outbound(), action, target, sniffed.first);
  if (!outbound) {
    QN_DEBUG(kFlowTaskTarget, "tcp {} ({}) connect failed: {:#}", dst, action, outbound.error());
    co_return Ending::Abort;
  }
  if (!sniffed.first.empty()) {
    send_op(args, tcp_op::Recved(sniffed.first.size()));  // now with the outbound
  }
  FlowReader app_reader(args.commands, args.id, std::move(args.rx), sniffed.eof);
  FlowWriter app_writer(args.commands, args.budget, args.id);
  RelayCounters counters;
  co_await relay_with_idle(app_reader, app_writer, *outbound->reader, *outbound->writer, counters,
                           timings);
  QN_DEBUG(kFlowTaskTarget, "tcp {} done: up {} down {}", dst, counters.up, counters.down);
  co_return Ending::Close;
}

}  // namespace

asio::awaitable<void> tcp_flow_task(FlowTaskArgs args) {
  const std::string dst = flow_endpoint_text(args.dst_address, args.dst_port);
  Ending ending = Ending::Abort;
  std::string failure;
  try {
    ending = co_await run_flow(args, dst);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Reading the state is no wait, so an aborted task gets here too. The table
  // aborted it and has already let the flow go: nothing more to say. (Operators
  // like `||` may wrap the abort as "multiple exceptions".)
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    co_return;
  }
  if (!failure.empty()) {
    QN_DEBUG(kFlowTaskTarget, "tcp {} task failed: {}", dst, failure);
  }
  if (ending == Ending::Close) {
    send_op(args, tcp_op::Close{});
  } else {
    send_op(args, tcp_op::Abort{});
  }
}

}  // namespace qn::engine
