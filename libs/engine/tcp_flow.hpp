#pragma once

// TCP flows: the table the stack thread keeps of its accepted connections, and
// the two stream halves through which a flow's task reads the application's
// bytes and writes toward it. The two sides share only the flow channel (table
// to task), the command channel (task to thread) and the write budget.
//
// Back-pressure both ways: bytes the core delivers are acknowledged to it (Recved)
// only once the task has passed them on, so the core's receive window bounds what
// waits toward the outbound; and every byte toward the application takes a budget
// permit first, which the thread gives back as the byte enters the core.

#include <asio/any_io_executor.hpp>
#include <asio/ip/address_v4.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/async/queue.hpp"
#include "base/async/semaphore.hpp"
#include "base/async/task.hpp"
#include "engine/engine.hpp"
#include "engine/stack.hpp"
#include "engine/stream.hpp"
#include "engine/tcp_op.hpp"
#include "tcpip/tcp/pcb.hpp"

namespace qn::engine {

// Table to task: chunks of the application's bytes (never empty), then an empty
// buffer for its end of stream. Unbounded so that the stack thread never waits;
// the core's receive window bounds what it holds, since nothing is acknowledged
// before the task has passed it on.
using FlowChannel = async::UnboundedQueue<Bytes>;

// Bytes a flow may have on their way from its task into the core.
inline constexpr std::size_t kFlowBudget = 524'288;

// "192.0.2.1:443".
std::string flow_endpoint_text(const asio::ip::address_v4& address, std::uint16_t port);

struct FlowTaskArgs {
  StackSender commands;
  std::shared_ptr<Engine> engine;
  std::uint64_t id;
  asio::ip::address_v4 dst_address;
  std::uint16_t dst_port;
  bool sniff;  // false for an always-direct destination
  FlowChannel::Receiver rx;
  std::shared_ptr<async::AsyncSemaphore> budget;
};

// Starts a flow's task. The table's own starts tcp_flow_task on its executor;
// tests hand in one that keeps the task's halves for themselves.
using FlowTaskSpawner = std::function<async::TaskHandle(FlowTaskArgs)>;

// The core's calls a flow makes, as function pointers so that a test can count
// them on their way to the real bridge.
struct FlowCoreCalls {
  int (*write)(tcpip::TcpHandle, const std::uint8_t*, std::uint16_t);
  int (*output)(tcpip::TcpHandle);
  void (*recved)(tcpip::TcpHandle, std::uint16_t);
  std::uint32_t (*sndbuf)(tcpip::TcpHandle);
  void (*close)(tcpip::TcpHandle);
  void (*abort)(tcpip::TcpHandle);
  int (*shutdown)(tcpip::TcpHandle, int shut_rx, int shut_tx);
};
// The bridge's own.
FlowCoreCalls bridge_core_calls();

// Lives on the stack thread and is touched only there, inside the core's
// callbacks or command handling. Every operation on an id the table does not
// hold does nothing.
class TcpFlowTable {
 public:
  using Clock = std::chrono::steady_clock;

  TcpFlowTable(asio::any_io_executor executor, StackSender commands, std::shared_ptr<Engine> engine,
               FlowTaskSpawner spawner = {}, FlowCoreCalls calls = bridge_core_calls());
  ~TcpFlowTable();
  TcpFlowTable(const TcpFlowTable&) = delete;
  TcpFlowTable& operator=(const TcpFlowTable&) = delete;

  // A newly accepted connection: its entry, and its task started.
  void open(std::uint64_t id, tcpip::TcpHandle pcb, asio::ip::address_v4 dst_address,
            std::uint16_t dst_port, bool sniff);
  void apply(std::uint64_t id, TcpOp op, Clock::time_point now);
  // A chunk from the application, or its end of stream (empty).
  void on_data(std::uint64_t id, Bytes chunk);
  // The core reports acknowledged data: serviced with the sent list.
  void note_sent(std::uint64_t id);
  // The core has already freed the connection.
  void on_error(std::uint64_t id, int err);
  // Writes more of what waits, or finishes a close that waited for the queue,
  // for every flow the core reported or that reached its end of stream.
  void service_sent_list();
  // Retries the flows whose writing stopped because the core ran out of memory.
  void flush_pending();
  // Decides the flow again; true when the decision changed and it was reset.
  bool reroute(std::uint64_t id, const std::shared_ptr<const Router>& router);
  // The number of flows reset.
  std::size_t reroute_all(const std::shared_ptr<const Router>& router);
  // Resets the finished flows whose queue has not drained for longer than the
  // reap period.
  void reap(Clock::time_point now);
  // Resets every connection and aborts every task: the stack's shutdown.
  void remove_all();

  std::size_t size() const { return flows_.size(); }
  bool contains(std::uint64_t id) const { return flows_.contains(id); }
  bool pending(std::uint64_t id) const { return pending_set_.contains(id); }

 private:
  struct TcpFlow;

  void flush(std::uint64_t id);
  void on_sent(std::uint64_t id);
  void close(std::uint64_t id);
  void remove(std::uint64_t id);
  // Takes the entry out of the table, its task aborted; the caller drops it.
  std::unique_ptr<TcpFlow> take(std::uint64_t id);

  const asio::any_io_executor executor_;
  const StackSender commands_;
  const std::shared_ptr<Engine> engine_;
  const FlowTaskSpawner spawner_;
  const FlowCoreCalls calls_;
  std::unordered_map<std::uint64_t, std::unique_ptr<TcpFlow>> flows_;
  std::vector<std::uint64_t> sent_list_;  // in arrival order; repeats allowed
  std::unordered_set<std::uint64_t> pending_set_;
};

// The task's reader of the application's bytes. Each read first reports the
// previous chunk as received: by then the relay has written it to the outbound.
class FlowReader final : public StreamReader {
 public:
  // `eof` when the task already met the end of stream while sniffing.
  FlowReader(StackSender commands, std::uint64_t id, FlowChannel::Receiver rx, bool eof);
  // Collects what already waits, up to one chunk past 65,536 bytes.
  asio::awaitable<ReadResult> read() override;

 private:
  StackSender commands_;
  std::uint64_t id_;
  FlowChannel::Receiver rx_;
  std::uint64_t unacked_ = 0;
  bool eof_;
};

// The task's writer toward the application, held back by the flow's budget.
class FlowWriter final : public StreamWriter {
 public:
  FlowWriter(StackSender commands, std::shared_ptr<async::AsyncSemaphore> budget, std::uint64_t id);
  // Pieces of at most 65,536 bytes, each sent once its permits are taken;
  // broken-pipe once the stack thread is gone.
  asio::awaitable<Result<void>> write_all(ByteSpan data) override;
  // A FIN after the queued bytes; always succeeds.
  asio::awaitable<Result<void>> shutdown() override;

 private:
  StackSender commands_;
  std::shared_ptr<async::AsyncSemaphore> budget_;
  std::uint64_t id_;
};

}  // namespace qn::engine
