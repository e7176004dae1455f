#pragma once

// The running packet engine on one TUN descriptor: one OS thread, "lwip", alone
// drives the TCP/IP core and the flow tables; two tasks pump packets between the
// descriptor and that thread. Everything else reaches the thread only by sending
// it a StackCommand. At most one stack runs in a process: the core is process-wide.

#include <asio/any_io_executor.hpp>
#include <asio/ip/address_v4.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "base/async/packet_fd.hpp"
#include "base/async/task.hpp"
#include "base/bytes.hpp"
#include "base/error.hpp"
#include "engine/engine.hpp"
#include "engine/packet_batch.hpp"
#include "engine/tcp_op.hpp"
#include "engine/tun_framing.hpp"

namespace qn::engine {

// Traffic and flow counters, read without a lock (they may be from slightly
// different moments).
struct StackStats {
  // Every packet read from the TUN, IPv6 and dropped ones included.
  std::atomic<std::uint64_t> tx_bytes{0};
  // Every packet queued toward the TUN writer.
  std::atomic<std::uint64_t> rx_bytes{0};
  std::atomic<std::uint64_t> tcp_flows{0};
  std::atomic<std::uint64_t> udp_flows{0};
  std::atomic<std::uint64_t> tcp_accepted{0};
};

namespace stack_command {
// IP packets read from the TUN in one go.
struct Packets {
  explicit Packets(PacketBatch b) : batch(std::move(b)) {}
  PacketBatch batch;
};
// One op of a TCP flow's task for its connection.
struct TcpOp {
  TcpOp(std::uint64_t flow, ::qn::engine::TcpOp o) : id(flow), op(std::move(o)) {}
  std::uint64_t id;
  ::qn::engine::TcpOp op;
};
// A datagram toward a local application: `src` is the remote peer it comes from.
struct UdpSend {
  UdpSend(asio::ip::address_v4 src_addr, std::uint16_t src_port_, asio::ip::address_v4 dst_addr,
          std::uint16_t dst_port_, Bytes data)
      : src(src_addr),
        src_port(src_port_),
        dst(dst_addr),
        dst_port(dst_port_),
        payload(std::move(data)) {}
  asio::ip::address_v4 src;
  std::uint16_t src_port;
  asio::ip::address_v4 dst;
  std::uint16_t dst_port;
  Bytes payload;
};
// Decide the live flows again after Engine::set_router.
struct Reroute {};
struct Stop {};
}  // namespace stack_command

using StackCommand =
    std::variant<stack_command::Packets, stack_command::TcpOp, stack_command::UdpSend,
                 stack_command::Reroute, stack_command::Stop>;

namespace detail {
// Unbounded, first in first out, many senders, one receiver (the "lwip" thread).
// Senders never wait.
struct CommandChannel {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<StackCommand> items;  // guarded by lock
  std::size_t senders = 0;         // guarded by lock
  bool receiver_alive = true;      // guarded by lock
};
}  // namespace detail

// The way into the "lwip" thread; copies are cheap.
class StackSender {
 public:
  StackSender(std::shared_ptr<detail::CommandChannel> channel,
              std::shared_ptr<std::atomic<std::uint64_t>> input_pending);
  StackSender(const StackSender& other);
  StackSender(StackSender&&) noexcept = default;
  StackSender& operator=(StackSender other) noexcept;
  ~StackSender();

  // Packets queued and not yet taken: raised by the TUN reader before it sends
  // them, lowered by the thread as it takes each.
  std::atomic<std::uint64_t>& input_pending() const { return *input_pending_; }

 private:
  friend bool send_stack_command(const StackSender& sender, StackCommand command);
  friend bool queue_stack_command(const StackSender& sender, StackCommand command);
  std::shared_ptr<detail::CommandChannel> channel_;
  std::shared_ptr<std::atomic<std::uint64_t>> input_pending_;
};

// Queues `command`; false (and the command dropped) when the thread's receiving
// end is gone. Never blocks.
bool send_stack_command(const StackSender& sender, StackCommand command);
// As send_stack_command, but without waking the thread: it takes the command, in
// its place among the others, when something else wakes it, at the latest at its
// next timer tick. For a command that need not take effect at once.
bool queue_stack_command(const StackSender& sender, StackCommand command);

// Test seams: both run on the "lwip" thread.
struct TunStackHooks {
  // Before the start-up message; a throw here ends the thread during start-up.
  std::function<void()> before_started_for_test{};
  // At the top of every turn of the loop; blocking here holds the loop.
  std::function<void()> each_turn_for_test{};
};

class TunStack {
 public:
  // Starts the "lwip" thread and the TUN reader and writer on `executor`, with
  // packets on `device` framed as `framing` says. Fails when a stack already runs
  // in this process, when the thread cannot be made, or when the thread ended
  // before it was up.
  static Result<TunStack> start(const asio::any_io_executor& executor,
                                std::shared_ptr<Engine> engine, async::PacketFd device,
                                TunFraming framing, TunStackHooks hooks = {});

  TunStack(TunStack&&) noexcept = default;
  TunStack& operator=(TunStack&&) = delete;
  ~TunStack();

  // Stops the reader, tells the thread to stop and joins it, then gives the writer
  // up to a second to write the resets of the connections the thread dropped
  // (blocking). Safe to call again: later calls do nothing.
  void stop();

  const StackSender& commands() const { return commands_; }
  const std::shared_ptr<StackStats>& stats() const { return stats_; }
  const std::shared_ptr<Engine>& engine() const { return engine_; }

 private:
  TunStack(asio::any_io_executor executor, StackSender commands,
           std::vector<async::TaskHandle> tasks, std::shared_ptr<Engine> engine,
           std::shared_ptr<StackStats> stats, std::thread thread);

  asio::any_io_executor executor_;
  StackSender commands_;
  std::vector<async::TaskHandle> tasks_;  // the TUN reader, then the writer
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<StackStats> stats_;
  std::thread thread_;  // joinable from start until stop joins it
};

}  // namespace qn::engine
