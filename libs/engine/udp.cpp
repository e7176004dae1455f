/*
 * Moves IPv4 UDP datagrams from the TUN to their remote peers and the answers back.
 * UdpTable::deliver finds or opens the key's entry and queues the payload; the task that open_flow
 * spawned drains that queue through the direct or the proxy pair of loops, and its receiving loop
 * passes replies to the sink. Table and task both refresh last_active, and both may set closed. A
 * task that ends by itself leaves its entry behind until a later table call removes it, and no
 * timer runs here, so idle flows rely on the owner calling expire.
 */
#include "engine/udp.hpp"

#include <fmt/format.h>

#include <asio/cancellation_state.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/udp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <variant>
#include <vector>

#include "base/log.hpp"
#include "engine/net.hpp"
#include "proto/vless/address.hpp"

namespace qn::engine {
namespace {

constexpr const char* kUdpTarget = "qn_engine::udp";
// The 16-bit UDP length field counts the 8-byte header too, so a payload stays within 65527 bytes
// and a receive into this buffer never cuts one short.
constexpr std::size_t kReceiveBuffer = 65535;
constexpr std::uint16_t kDnsPort = 53;

using DatagramQueue = async::BoundedQueue<Bytes>;

// Sends each reply into the TUN with the flow's remote peer as its source; a reply
// the stack thread cannot take is lost.
class UdpReplySink {
 public:
  UdpReplySink(StackSender commands, const UdpFlowKey& key)
      : commands_(std::move(commands)), key_(key) {}

  void operator()(Bytes payload) const {
    send_stack_command(commands_, stack_command::UdpSend(key_.dst, key_.dst_port, key_.src,
                                                         key_.src_port, std::move(payload)));
  }

 private:
  StackSender commands_;
  UdpFlowKey key_;
};

// Moved into udp_flow_task's own frame, so the references the loops take to the queue, the sink
// and the shared record stay valid until the task ends, even if the table entry is gone by then.
struct FlowArgs {
  std::shared_ptr<Engine> engine;
  proto::Target target;
  asio::ip::udp::endpoint destination;
  bool direct;
  DatagramQueue::Receiver queue;
  UdpReplySink reply;
  std::shared_ptr<UdpFlowShared> shared;
};

// Each direction is a loop of its own and the two run under `||`: a datagram
// taken from either side is always handled before that loop waits again, so
// the end of the other loop never loses it.
asio::awaitable<Result<void>> until_first_ends(asio::awaitable<Result<void>> up,
                                               asio::awaitable<Result<void>> down) {
  using namespace asio::experimental::awaitable_operators;
  // A loop reports failure as a returned value, not an exception, so `||` takes an error as
  // completion too and cancels the other loop. It resumes only after both have stopped, so neither
  // still uses the queue or the socket afterwards.
  auto first = co_await (std::move(up) || std::move(down));
  co_return std::visit([](auto& r) { return std::move(r); }, first);
}

asio::awaitable<Result<void>> direct_up(DatagramQueue::Receiver& queue,
                                        asio::ip::udp::socket& socket) {
  for (;;) {
    auto datagram = co_await queue.recv();
    // No datagram means the queue has ended; that counts as success, so the flow closes without a
    // log line.
    if (!datagram) {
      co_return Result<void>();
    }
    auto [ec, sent] = co_await socket.async_send(asio::buffer(*datagram),
                                                 asio::experimental::as_tuple(asio::use_awaitable));
    // A send error ends both directions of the flow; the next datagram for the key then makes
    // deliver open a new one.
    if (ec) {
      co_return Error::from_error_code(ec);
    }
  }
}

asio::awaitable<Result<void>> direct_down(asio::ip::udp::socket& socket, const UdpReplySink& reply,
                                          UdpFlowShared& shared) {
  std::vector<std::uint8_t> buffer(kReceiveBuffer);
  for (;;) {
    auto [ec, n] = co_await socket.async_receive(asio::buffer(buffer),
                                                 asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) {
      co_return Error::from_error_code(ec);
    }
    // Replies count as activity, so a flow that only receives does not go idle.
    shared.touch();
    // Copies out just the n bytes received, since the next receive overwrites the buffer. An empty
    // datagram (n = 0) is valid in UDP and goes on as an empty reply.
    reply(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)));
  }
}

asio::awaitable<Result<void>> direct_flow(FlowArgs& args) {
  const auto executor = co_await asio::this_coro::executor;
  auto socket = protected_udp_socket(executor, *args.engine->outbound()->protect, args.destination);
  if (!socket) {
    co_return std::move(socket.error());
  }
  std::error_code ec;
  // Connecting a UDP socket sends nothing: it fixes the peer, so direct_up needs no address per
  // send and the kernel passes up only datagrams from that peer.
  socket->connect(args.destination, ec);
  if (ec) {
    co_return Error::from_error_code(ec);
  }
  co_return co_await until_first_ends(direct_up(args.queue, *socket),
                                      direct_down(*socket, args.reply, *args.shared));
}

asio::awaitable<Result<void>> proxy_up(DatagramQueue::Receiver& queue,
                                       const MuxSubstream& substream) {
  for (;;) {
    auto datagram = co_await queue.recv();
    if (!datagram) {
      co_return Result<void>();
    }
    if (auto sent = substream.send(*datagram); !sent) {
      co_return std::move(sent.error());
    }
  }
}

asio::awaitable<Result<void>> proxy_down(async::UnboundedQueue<Bytes>::Receiver& replies,
                                         const UdpReplySink& reply, UdpFlowShared& shared) {
  for (;;) {
    auto payload = co_await replies.recv();
    if (!payload) {
      co_return Result<void>();
    }
    shared.touch();
    reply(std::move(*payload));
  }
}

asio::awaitable<Result<void>> proxy_flow(FlowArgs& args) {
  // Datagrams that arrive while the sub-stream opens wait in the flow's queue, up to
  // kQueueCapacity (16).
  auto opened = co_await args.engine->mux()->open_udp(args.target);
  if (!opened) {
    co_return std::move(opened.error());
  }
  // `opened` stays in this frame until both loops have ended, which keeps the sub-stream and the
  // reply queue alive for them.
  co_return co_await until_first_ends(proxy_up(args.queue, opened->substream),
                                      proxy_down(opened->replies, args.reply, *args.shared));
}

asio::awaitable<void> udp_flow_task(FlowArgs args) {
  // Set however the task ends, an abort included.
  struct MarkClosed {
    ~MarkClosed() { shared->closed = true; }
    std::shared_ptr<UdpFlowShared> shared;
  } mark{args.shared};
  std::optional<Result<void>> ended;
  if (args.direct) {
    ended.emplace(co_await direct_flow(args));
  } else {
    ended.emplace(co_await proxy_flow(args));
  }
  // The table ended an aborted task itself: its errors are only the abort's echo.
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (!*ended && state.cancelled() == asio::cancellation_type::none) {
    QN_DEBUG(kUdpTarget, "udp flow {} ended: {:#}", args.target, ended->error());
  }
}

}  // namespace

std::string UdpFlowKey::to_string() const {
  return fmt::format("({}:{}, {}:{})", src.to_string(), src_port, dst.to_string(), dst_port);
}

std::size_t UdpFlowKeyHash::operator()(const UdpFlowKey& key) const {
  const std::uint64_t a = (std::uint64_t{key.src.to_uint()} << 16) | key.src_port;
  const std::uint64_t b = (std::uint64_t{key.dst.to_uint()} << 16) | key.dst_port;
  // Only the source side is multiplied (the product wraps, as unsigned arithmetic may). A plain
  // XOR would give a key and its mirror image the same hash, and 0 whenever both ends are equal.
  return std::hash<std::uint64_t>{}(a * 0x9E3779B97F4A7C15ULL ^ b);
}

std::uint64_t UdpFlowShared::millis_at(Clock::time_point now) const {
  // A negative count cast to unsigned would become a huge activity time, so an earlier clock
  // reading gives 0.
  if (now <= created) {
    return 0;
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - created).count());
}

std::chrono::milliseconds UdpFlowShared::idle_at(Clock::time_point now) const {
  if (now <= created) {
    return std::chrono::milliseconds(0);
  }
  const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - created);
  const auto active = std::chrono::milliseconds(last_active.load());
  // Touched 5000 ms after creation and asked at 65000 ms, a flow is 60000 ms idle. The task may
  // touch after the caller sampled `now`, which puts `active` ahead of `age`; that reads as not
  // idle.
  return age > active ? age - active : std::chrono::milliseconds(0);
}

void UdpTable::Entry::send(Bytes payload) const {
  if (shared->closed) {
    return;
  }
  // Comes before the queue attempt, so a datagram that a full queue drops still keeps the flow
  // from going idle.
  shared->touch();
  // A full queue or a task gone: the datagram is lost, as on the wire.
  (void)queue.try_send(std::move(payload));
}

// Leaves the entry in the map; each caller erases it afterwards.
void UdpTable::Entry::end() const {
  shared->closed = true;
  task.abort();
}

UdpTable::UdpTable(asio::any_io_executor executor, StackSender commands,
                   std::shared_ptr<Engine> engine)
    : executor_(std::move(executor)), commands_(std::move(commands)), engine_(std::move(engine)) {}

UdpTable::~UdpTable() { clear(); }

UdpTable::Entry UdpTable::open_flow(const UdpFlowKey& key, RouteAction action) {
  auto [queue, receiver] = DatagramQueue::channel(kQueueCapacity);
  const auto now = Clock::now();
  auto shared = std::make_shared<UdpFlowShared>(now);
  const auto& timings = engine_->timings();
  // The limit is fixed when the flow opens, and flows to port 53 get their own.
  const auto idle_timeout = key.dst_port == kDnsPort ? timings.udp_dns_idle : timings.udp_idle;
  const bool direct = action == RouteAction::Direct;
  FlowArgs args{engine_,
                proto::Target{proto::TargetAddr::ip(asio::ip::address(key.dst)), key.dst_port},
                asio::ip::udp::endpoint(key.dst, key.dst_port),
                direct,
                std::move(receiver),
                UdpReplySink(commands_, key),
                shared};
  auto task = async::spawn(executor_, udp_flow_task(std::move(args)));
  shared->touch();
  return Entry{idle_timeout, std::move(queue), std::move(shared), std::move(task), direct};
}

// True says that the key has a flow, not that the datagram went out: Entry::send drops it silently
// when the queue is full or when the task closes just after the check here.
bool UdpTable::deliver(const UdpFlowKey& key, Bytes payload, RouteAction action) {
  if (auto it = flows_.find(key); it != flows_.end()) {
    if (!it->second.shared->closed) {
      it->second.send(std::move(payload));
      return true;
    }
    // The old entry has to go first: emplace at the end does not replace an existing key, so the
    // new flow would be thrown away.
    flows_.erase(it);
  }
  if (flows_.size() >= kMaxFlows) {
    const auto now = Clock::now();
    auto idlest = flows_.end();
    for (auto it = flows_.begin(); it != flows_.end(); ++it) {
      // A linear scan against one `now`: idle times of 5 s, 90 s and 30 s pick the 90 s flow. With
      // `>=`, the later of two equals wins.
      if (idlest == flows_.end() ||
          it->second.shared->idle_at(now) >= idlest->second.shared->idle_at(now)) {
        idlest = it;
      }
    }
    QN_DEBUG(kUdpTarget, "UDP table full, evicting the idlest flow {}", idlest->first.to_string());
    idlest->second.end();
    flows_.erase(idlest);
    if (flows_.size() >= kMaxFlows) {
      QN_WARN(kUdpTarget, "UDP max flows reached, dropping {}", key.to_string());
      return false;
    }
  }
  auto entry = open_flow(key, action);
  entry.send(std::move(payload));
  flows_.emplace(key, std::move(entry));
  return true;
}

void UdpTable::expire(Clock::time_point now) {
  std::erase_if(flows_, [now](const auto& item) {
    const Entry& entry = item.second;
    // Strictly more than the limit: with a limit of 30000 ms, a flow idle for exactly 30000 ms
    // stays and one at 30001 ms ends.
    if (entry.shared->closed || entry.shared->idle_at(now) > entry.idle_timeout) {
      entry.end();
      return true;
    }
    return false;
  });
}

std::size_t UdpTable::reroute(const Router& router) {
  const std::size_t before = flows_.size();
  std::erase_if(flows_, [&router](const auto& item) {
    const RouteAction now = router.decide_ip(asio::ip::address(item.first.dst));
    // Reject needs its own test, because compared with Direct it looks just like Proxy and would
    // keep a proxied flow. Otherwise a flow ends only on a change: opened as Proxy (direct is
    // false) and now Direct, it goes; still Proxy, it stays.
    if (now == RouteAction::Reject || (now == RouteAction::Direct) != item.second.direct) {
      item.second.end();
      return true;
    }
    return false;
  });
  return before - flows_.size();
}

void UdpTable::clear() {
  for (const auto& [key, entry] : flows_) {
    entry.end();
  }
  flows_.clear();
}

}  // namespace qn::engine
