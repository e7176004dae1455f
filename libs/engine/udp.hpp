#pragma once

// UDP datagrams from the TUN become flows: one per pair of local source and remote
// destination, each with a task that relays it directly on a protected, connected
// UDP socket or through a mux sub-stream of the node. Replies go back to the
// stack thread as UdpSend commands. The table lives on the stack thread alone;
// it shares with each task only the datagram queue and a few atomics.

#include <asio/any_io_executor.hpp>
#include <asio/ip/address_v4.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/async/queue.hpp"
#include "base/async/task.hpp"
#include "base/bytes.hpp"
#include "engine/engine.hpp"
#include "engine/router.hpp"
#include "engine/stack.hpp"

namespace qn::engine {

struct UdpFlowKey {
  asio::ip::address_v4 src;
  std::uint16_t src_port = 0;
  asio::ip::address_v4 dst;
  std::uint16_t dst_port = 0;

  bool operator==(const UdpFlowKey&) const = default;
  // "(10.0.0.2:40000, 192.0.2.53:53)".
  std::string to_string() const;
};

struct UdpFlowKeyHash {
  std::size_t operator()(const UdpFlowKey& key) const;
};

// What a flow's task and its table entry share.
struct UdpFlowShared {
  using Clock = std::chrono::steady_clock;

  explicit UdpFlowShared(Clock::time_point c) : created(c) {}

  // Milliseconds from `created` to `now`, 0 when the clock reads earlier.
  std::uint64_t millis_at(Clock::time_point now) const;
  void touch() { last_active = millis_at(Clock::now()); }
  // (now − created) − last_active, never below zero.
  std::chrono::milliseconds idle_at(Clock::time_point now) const;

  const Clock::time_point created;
  std::atomic<std::uint64_t> last_active{0};
  // Set by the task when it ends and by the table before it aborts the task.
  std::atomic<bool> closed{false};
};

class UdpTable {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxFlows = 1024;
  static constexpr std::size_t kQueueCapacity = 16;

  UdpTable(asio::any_io_executor executor, StackSender commands, std::shared_ptr<Engine> engine);
  ~UdpTable();
  UdpTable(const UdpTable&) = delete;
  UdpTable& operator=(const UdpTable&) = delete;

  // Hands the datagram to the key's live flow or opens one; `action` is Direct or
  // Proxy. False only when the table is full and no room could be made.
  bool deliver(const UdpFlowKey& key, Bytes payload, RouteAction action);
  // Ends the flows that are closed or idle for longer than their limit.
  void expire(Clock::time_point now);
  // Ends the flows whose route moved under `router`; the number ended.
  std::size_t reroute(const Router& router);
  void clear();
  std::size_t size() const { return flows_.size(); }

 private:
  struct Entry {
    std::chrono::milliseconds idle_timeout;
    async::BoundedQueue<Bytes>::Sender queue;
    std::shared_ptr<UdpFlowShared> shared;
    async::TaskHandle task;
    bool direct;

    void send(Bytes payload) const;
    // Closed flag first, then the task is aborted.
    void end() const;
  };

  Entry open_flow(const UdpFlowKey& key, RouteAction action);

  asio::any_io_executor executor_;
  StackSender commands_;
  std::shared_ptr<Engine> engine_;
  std::unordered_map<UdpFlowKey, Entry, UdpFlowKeyHash> flows_;
};

}  // namespace qn::engine
