// The core's header names constants like macros of <netinet/in.h> and
// <netinet/tcp.h> (IP_TTL, TCP_MSS), so it comes before any system header.
#include "tcpip/bridge.hpp"
// The rest.
#include <algorithm>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engine/tcp_flow.hpp"
#include "engine/tcp_flow_task.hpp"

namespace qn::engine {
namespace {

constexpr const char* kTcpFlowTarget = "qn_engine::tcp_flow";
// The core takes lengths of 16 bits.
constexpr std::size_t kMaxCorePiece = 65'535;
// Reads toward the outbound gather at least this much when it already waits.
constexpr std::size_t kReadCoalesce = 65'536;
// The largest piece a FlowWriter sends.
constexpr std::size_t kMaxWritePiece = 65'536;

}  // namespace

std::string flow_endpoint_text(const asio::ip::address_v4& address, std::uint16_t port) {
  return fmt::format("{}:{}", address.to_string(), port);
}

FlowCoreCalls bridge_core_calls() {
  return FlowCoreCalls{tcpip::bridge_tcp_write,   tcpip::bridge_tcp_output,
                       tcpip::bridge_tcp_recved,  tcpip::bridge_tcp_sndbuf,
                       tcpip::bridge_tcp_close,   tcpip::bridge_tcp_abort,
                       tcpip::bridge_tcp_shutdown};
}

struct TcpFlowTable::TcpFlow {
  TcpFlow(FlowChannel::Sender tx, async::TaskHandle t, std::shared_ptr<async::AsyncSemaphore> b,
          tcpip::TcpHandle p, asio::ip::address_v4 address, std::uint16_t port)
      : to_task(std::move(tx)),
        task(std::move(t)),
        budget(std::move(b)),
        pcb(p),
        dst_address(address),
        dst_port(port) {}

  std::string dst() const { return flow_endpoint_text(dst_address, dst_port); }
  // Both FINs close the flow, unless its task still relays: bytes acknowledged to
  // the application may still wait for the outbound, and the task's own Close
  // comes once they are through.
  bool closes_at_both_fins() const { return peer_fin && write_shut && !(action && !closing_since); }

  std::deque<Bytes> queue;  // toward the connection; every buffer non-empty
  std::optional<std::string> host;
  std::optional<Clock::time_point> closing_since;
  // Dropping it with the entry ends the task's reader.
  FlowChannel::Sender to_task;
  async::TaskHandle task;
  std::shared_ptr<async::AsyncSemaphore> budget;
  tcpip::TcpHandle pcb;
  std::size_t front_offset = 0;  // bytes of queue.front() already in the connection
  asio::ip::address_v4 dst_address;
  std::uint16_t dst_port;
  bool shutdown_requested = false;
  bool write_shut = false;  // FIN queued in the core
  bool peer_fin = false;
  std::optional<RouteAction> action;  // absent until the task decided
};

TcpFlowTable::TcpFlowTable(asio::any_io_executor executor, StackSender commands,
                           std::shared_ptr<Engine> engine, FlowTaskSpawner spawner,
                           FlowCoreCalls calls)
    : executor_(std::move(executor)),
      commands_(std::move(commands)),
      engine_(std::move(engine)),
      spawner_(spawner ? std::move(spawner) : FlowTaskSpawner([ex = executor_](FlowTaskArgs args) {
        return async::spawn(ex, tcp_flow_task(std::move(args)));
      })),
      calls_(calls) {}

TcpFlowTable::~TcpFlowTable() = default;

void TcpFlowTable::open(std::uint64_t id, tcpip::TcpHandle pcb, asio::ip::address_v4 dst_address,
                        std::uint16_t dst_port, bool sniff) {
  auto [tx, rx] = FlowChannel::channel();
  auto budget = std::make_shared<async::AsyncSemaphore>(kFlowBudget);
  auto task = spawner_(
      FlowTaskArgs{commands_, engine_, id, dst_address, dst_port, sniff, std::move(rx), budget});
  flows_.emplace(id, std::make_unique<TcpFlow>(std::move(tx), std::move(task), std::move(budget),
                                               pcb, dst_address, dst_port));
}

void TcpFlowTable::apply(std::uint64_t id, TcpOp op, Clock::time_point now) {
  const auto it = flows_.find(id);
  if (it == flows_.end()) {
    return;
  }
  TcpFlow& flow = *it->second;
  struct Visitor {
    void operator()(tcp_op::Attach& a) const {
      flow.action = a.action;
      flow.host = std::move(a.host);
      auto current = table.engine_->router();
      // Identity, not contents: the routing changed while the task decided.
      if (current != a.router) {
        table.reroute(id, current);
      }
    }
    void operator()(tcp_op::Recved& r) const {
      for (std::uint64_t left = r.count; left > 0;) {
        const auto piece = static_cast<std::uint16_t>(std::min<std::uint64_t>(left, kMaxCorePiece));
        table.calls_.recved(flow.pcb, piece);
        left -= piece;
      }
    }
    void operator()(tcp_op::Write& w) const {
      if (w.bytes.empty()) {
        return;
      }
      flow.queue.push_back(std::move(w.bytes));
      table.flush(id);
    }
    void operator()(tcp_op::Shutdown&) const {
      flow.shutdown_requested = true;
      table.flush(id);
    }
    void operator()(tcp_op::Close&) const {
      flow.shutdown_requested = true;
      if (!flow.closing_since) {
        flow.closing_since = now;
      }
      table.flush(id);
    }
    void operator()(tcp_op::Abort&) const { table.remove(id); }

    TcpFlowTable& table;
    TcpFlow& flow;
    std::uint64_t id;
    Clock::time_point now;
  };
  std::visit(Visitor{*this, flow, id, now}, op);
}

void TcpFlowTable::flush(std::uint64_t id) {
  const auto it = flows_.find(id);
  if (it == flows_.end()) {
    return;
  }
  TcpFlow& flow = *it->second;
  std::size_t written = 0;
  bool out_of_memory = false;
  if (!flow.queue.empty()) {
    for (std::uint32_t space = calls_.sndbuf(flow.pcb); space > 0 && !flow.queue.empty();
         space = calls_.sndbuf(flow.pcb)) {
      const Bytes& front = flow.queue.front();
      const auto piece = static_cast<std::uint16_t>(
          std::min({front.size() - flow.front_offset, std::size_t{space}, kMaxCorePiece}));
      const int err = calls_.write(flow.pcb, front.data() + flow.front_offset, piece);
      if (err == tcpip::ERR_MEM) {
        out_of_memory = true;
        break;
      }
      if (err != tcpip::ERR_OK) {
        QN_DEBUG(kTcpFlowTarget, "tcp_write {} err {}", flow.dst(), err);
        remove(id);
        return;
      }
      flow.front_offset += piece;
      written += piece;
      if (flow.front_offset == front.size()) {
        flow.queue.pop_front();
        flow.front_offset = 0;
      }
    }
  }
  if (written > 0) {
    calls_.output(flow.pcb);
    flow.budget->release(written);
  }
  if (!flow.queue.empty()) {
    // A full send buffer comes back with the next acknowledgement instead.
    if (out_of_memory) {
      pending_set_.insert(id);
    }
    return;
  }
  if (flow.shutdown_requested && !flow.write_shut) {
    flow.write_shut = true;
    (void)calls_.shutdown(flow.pcb, 0, 1);
  }
  if (flow.closing_since || flow.closes_at_both_fins()) {
    close(id);
  }
}

void TcpFlowTable::on_sent(std::uint64_t id) {
  const auto it = flows_.find(id);
  if (it == flows_.end()) {
    return;
  }
  const TcpFlow& flow = *it->second;
  if (flow.closes_at_both_fins() && flow.queue.empty()) {
    close(id);
  } else {
    flush(id);
  }
}

std::unique_ptr<TcpFlowTable::TcpFlow> TcpFlowTable::take(std::uint64_t id) {
  const auto it = flows_.find(id);
  if (it == flows_.end()) {
    return nullptr;
  }
  auto flow = std::move(it->second);
  flows_.erase(it);
  pending_set_.erase(id);
  flow->task.abort();
  return flow;
}

void TcpFlowTable::close(std::uint64_t id) {
  if (auto flow = take(id)) {
    calls_.close(flow->pcb);
  }
}

void TcpFlowTable::remove(std::uint64_t id) {
  // The queued buffers go with the entry; their permits are not given back.
  if (auto flow = take(id)) {
    calls_.abort(flow->pcb);
  }
}

void TcpFlowTable::on_data(std::uint64_t id, Bytes chunk) {
  const auto it = flows_.find(id);
  if (it == flows_.end()) {
    return;
  }
  TcpFlow& flow = *it->second;
  if (!chunk.empty()) {
    // A task that is gone leaves the bytes unacknowledged.
    flow.to_task.send(std::move(chunk));
    return;
  }
  flow.peer_fin = true;
  flow.to_task.send(Bytes{});
  if (flow.write_shut) {
    sent_list_.push_back(id);
  }
}

void TcpFlowTable::note_sent(std::uint64_t id) {
  if (flows_.contains(id)) {
    sent_list_.push_back(id);
  }
}

void TcpFlowTable::on_error(std::uint64_t id, int err) {
  const auto it = flows_.find(id);
  if (it == flows_.end()) {
    return;
  }
  QN_DEBUG(kTcpFlowTarget, "tcp {} err {}", it->second->dst(), err);
  take(id);
}

void TcpFlowTable::service_sent_list() {
  const auto ids = std::exchange(sent_list_, {});
  for (const auto id : ids) {
    on_sent(id);
  }
}

void TcpFlowTable::flush_pending() {
  const auto ids = std::exchange(pending_set_, {});
  for (const auto id : ids) {
    flush(id);
  }
}

bool TcpFlowTable::reroute(std::uint64_t id, const std::shared_ptr<const Router>& router) {
  const auto it = flows_.find(id);
  if (it == flows_.end()) {
    return false;
  }
  const TcpFlow& flow = *it->second;
  // Still sniffing (decided later, on the new router), or already finishing.
  if (!flow.action || flow.closing_since) {
    return false;
  }
  std::optional<std::string_view> host;
  if (flow.host) {
    host = *flow.host;
  }
  const RouteAction decided = router->decide(flow.dst_address, host);
  if (decided == *flow.action) {
    return false;
  }
  QN_DEBUG(kTcpFlowTarget, "reroute {} ({}): {} -> {}", flow.dst(), debug_option(flow.host),
           *flow.action, decided);
  remove(id);
  return true;
}

std::size_t TcpFlowTable::reroute_all(const std::shared_ptr<const Router>& router) {
  std::vector<std::uint64_t> ids;
  ids.reserve(flows_.size());
  for (const auto& [id, flow] : flows_) {
    ids.push_back(id);
  }
  std::size_t removed = 0;
  for (const auto id : ids) {
    removed += reroute(id, router);
  }
  return removed;
}

void TcpFlowTable::reap(Clock::time_point now) {
  std::vector<std::uint64_t> expired;
  for (const auto& [id, flow] : flows_) {
    if (flow->closing_since && now - *flow->closing_since > engine_->timings().reap) {
      expired.push_back(id);
    }
  }
  for (const auto id : expired) {
    remove(id);
  }
}

void TcpFlowTable::remove_all() {
  while (!flows_.empty()) {
    remove(flows_.begin()->first);
  }
}

FlowReader::FlowReader(StackSender commands, std::uint64_t id, FlowChannel::Receiver rx, bool eof)
    : commands_(std::move(commands)), id_(id), rx_(std::move(rx)), eof_(eof) {}

asio::awaitable<ReadResult> FlowReader::read() {
  if (unacked_ > 0) {
    stack_command::TcpOp recved(id_, tcp_op::Recved(unacked_));
    // Less than the core's update threshold sends the application no window
    // update of its own, so it need not wake the thread: it goes in with the
    // next packet or command, or at the next tick. That is one sleeping
    // hand-off less per request of an interactive flow; a bulk flow's reads are
    // larger and wake it as before.
    if (unacked_ < tcpip::TCP_WND_UPDATE_THRESHOLD) {
      queue_stack_command(commands_, std::move(recved));
    } else {
      send_stack_command(commands_, std::move(recved));
    }
    unacked_ = 0;
  }
  if (eof_) {
    co_return std::nullopt;
  }
  auto item = co_await rx_.recv();
  if (!item || item->empty()) {
    eof_ = true;
    co_return std::nullopt;
  }
  Bytes collected = std::move(*item);
  while (collected.size() < kReadCoalesce) {
    auto more = rx_.try_recv();
    if (!more) {
      eof_ = more.error() == async::TryRecvError::Closed;
      break;
    }
    if (more->empty()) {
      eof_ = true;
      break;
    }
    collected.insert(collected.end(), more->begin(), more->end());
  }
  unacked_ = collected.size();
  co_return std::optional<Bytes>(std::move(collected));
}

FlowWriter::FlowWriter(StackSender commands, std::shared_ptr<async::AsyncSemaphore> budget,
                       std::uint64_t id)
    : commands_(std::move(commands)), budget_(std::move(budget)), id_(id) {}

asio::awaitable<Result<void>> FlowWriter::write_all(ByteSpan data) {
  for (std::size_t offset = 0; offset < data.size();) {
    const std::size_t n = std::min(data.size() - offset, kMaxWritePiece);
    // Given back by the stack thread as the bytes enter the core.
    co_await budget_->acquire(n);
    Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(offset),
                data.begin() + static_cast<std::ptrdiff_t>(offset + n));
    const bool sent =
        send_stack_command(commands_, stack_command::TcpOp(id_, tcp_op::Write(std::move(piece))));
    if (!sent) {
      co_return Error::io_kind(IoKind::BrokenPipe);
    }
    offset += n;
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> FlowWriter::shutdown() {
  send_stack_command(commands_, stack_command::TcpOp(id_, tcp_op::Shutdown{}));
  co_return Result<void>{};
}

}  // namespace qn::engine
