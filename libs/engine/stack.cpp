// The core's header names constants like macros of <netinet/in.h> and
// <netinet/tcp.h> (IP_TTL, TCP_MSS), so it comes before any system header.
#include "tcpip/bridge.hpp"
// The rest.
#include <malloc.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/ip/address.hpp>
#include <asio/use_future.hpp>
#include <cassert>
#include <exception>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/log.hpp"
#include "base/thread_name.hpp"
#include "engine/stack.hpp"
#include "engine/tcp_flow.hpp"
#include "engine/tun_pumps.hpp"
#include "engine/udp.hpp"

namespace qn::engine {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr const char* kStackTarget = "qn_engine::stack";
constexpr auto kTick = 250ms;
constexpr auto kHousekeeping = 1s;
constexpr auto kStartupWait = 5s;
constexpr auto kWriterDrain = 1s;
constexpr std::size_t kBatch = 256;
// A flow's first segment in a batch reserves this much for the ones to come.
constexpr std::size_t kArrivalReserve = 65536;
// The largest UDP payload in an IPv4 packet.
constexpr std::size_t kMaxUdpPayload = 65507;

// Freed heap stays with the process up to kMallocKeep instead of going back to the
// system at each large free, and buffers up to kMallocKeep come from the heap: the
// packet path takes and frees buffers of 64 to 200 KiB thousands of times a
// second, and every return cost an madvise, then a page fault per page touched
// again (half a million faults a second downloading at 2.5 Gbit/s).
constexpr int kMallocKeep = 32 << 20;

// Set while a stack exists: from TunStack::start until the "lwip" thread ends.
std::atomic<bool> g_running{false};

// The thread's end of the command channel.
class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<detail::CommandChannel> channel)
      : channel_(std::move(channel)) {}
  CommandReceiver(CommandReceiver&&) noexcept = default;
  ~CommandReceiver() {
    if (!channel_) {
      return;
    }
    std::deque<StackCommand> dropped;  // freed outside the lock
    std::scoped_lock lock(channel_->lock);
    channel_->receiver_alive = false;
    dropped.swap(channel_->items);
  }

  enum class Outcome { Command, TimedOut, Closed };

  // Waits until `deadline`, or without limit when there is none.
  Outcome recv(std::optional<SteadyTime> deadline, std::optional<StackCommand>& out) {
    std::unique_lock lock(channel_->lock);
    const auto ready = [&] { return !channel_->items.empty() || channel_->senders == 0; };
    if (deadline) {
      channel_->ready.wait_until(lock, *deadline, ready);
    } else {
      channel_->ready.wait(lock, ready);
    }
    return take(out);
  }

  Outcome try_recv(std::optional<StackCommand>& out) {
    std::scoped_lock lock(channel_->lock);
    return take(out);
  }

 private:
  // Under the lock.
  Outcome take(std::optional<StackCommand>& out) {
    if (!channel_->items.empty()) {
      out.emplace(std::move(channel_->items.front()));
      channel_->items.pop_front();
      return Outcome::Command;
    }
    return channel_->senders == 0 ? Outcome::Closed : Outcome::TimedOut;
  }

  std::shared_ptr<detail::CommandChannel> channel_;
};

// A value in thread-local storage of the "lwip" thread, lent out one borrower at
// a time: the core may call back into the stack while an operation on the value
// runs, and such a re-entered callback must find it taken and do nothing.
template <class T>
class ThreadSlot {
 public:
  class Borrow {
   public:
    explicit Borrow(T* value) : value_(value) {
      if (value_) {
        borrowed_ = true;
      }
    }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    ~Borrow() {
      if (value_) {
        borrowed_ = false;
      }
    }
    explicit operator bool() const { return value_ != nullptr; }
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

   private:
    T* value_;
  };

  static void install(std::unique_ptr<T> value) { value_ = std::move(value); }
  // Only where nothing borrows it (the thread's own shutdown).
  static std::unique_ptr<T> take() {
    assert(!borrowed_ && "the thread body takes its state back only between operations");
    return std::move(value_);
  }
  // Empty when absent or already lent out.
  static Borrow borrow() { return Borrow(borrowed_ ? nullptr : value_.get()); }

 private:
  static thread_local std::unique_ptr<T> value_;
  static thread_local bool borrowed_;
};

template <class T>
thread_local std::unique_ptr<T> ThreadSlot<T>::value_;
template <class T>
thread_local bool ThreadSlot<T>::borrowed_ = false;

// The application's bytes the core delivered from one reader batch, per flow: each
// flow gets them in one hand-off per reader batch instead of one per segment.
class Arrivals {
 public:
  void add(std::uint64_t id, ByteSpan data) {
    // The latest flow first: a burst is mostly one flow's segments.
    auto it = std::find_if(flows_.rbegin(), flows_.rend(),
                           [id](const auto& flow) { return flow.first == id; });
    Bytes& bytes = it == flows_.rend() ? flows_.emplace_back(id, Bytes{}).second : it->second;
    if (bytes.empty()) {
      bytes.reserve(kArrivalReserve);
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  // The flow's bytes so far, taken out; empty when there are none.
  Bytes take(std::uint64_t id) {
    const auto it = std::find_if(flows_.begin(), flows_.end(),
                                 [id](const auto& flow) { return flow.first == id; });
    if (it == flows_.end()) {
      return {};
    }
    Bytes bytes = std::move(it->second);
    flows_.erase(it);
    return bytes;
  }
  std::vector<std::pair<std::uint64_t, Bytes>> take_all() { return std::exchange(flows_, {}); }

 private:
  std::vector<std::pair<std::uint64_t, Bytes>> flows_;
};

struct EngineState {
  EngineState(const asio::any_io_executor& executor, const StackSender& commands,
              std::shared_ptr<Engine> e, std::shared_ptr<StackStats> s)
      : engine(e), stats(std::move(s)), flows(executor, commands, e), udp(executor, commands, e) {}

  std::shared_ptr<Engine> engine;
  std::shared_ptr<StackStats> stats;
  TcpFlowTable flows;
  UdpTable udp;
  Arrivals arrivals;
  // 0 never names a flow: it is the refusal toward the bridge.
  std::uint64_t next_id = 1;

  void store_flow_counts() const {
    stats->tcp_flows = flows.size();
    stats->udp_flows = udp.size();
  }
};

using EngineSlot = ThreadSlot<EngineState>;
using OutputSlot = ThreadSlot<TunOutput>;

// The bridge's callbacks; all run on the "lwip" thread inside a bridge call.

void on_stack_output(const std::uint8_t* data, std::uint16_t len, int /*is_ipv6*/) {
  if (len == 0 || data == nullptr) {
    return;
  }
  if (auto output = OutputSlot::borrow()) {
    queue_output_packet(*output, ByteSpan(data, len));
  }
}

void* on_tcp_accept(const std::uint8_t* /*remote_addr*/, std::uint16_t /*remote_port*/,
                    const std::uint8_t* local_addr, std::uint16_t local_port, int is_ipv6,
                    tcpip::TcpHandle pcb) {
  if (is_ipv6 || local_addr == nullptr || !pcb) {
    return nullptr;
  }
  auto state = EngineSlot::borrow();
  if (!state) {
    return nullptr;
  }
  const asio::ip::address_v4 dst(
      asio::ip::address_v4::bytes_type{local_addr[0], local_addr[1], local_addr[2], local_addr[3]});
  const auto router = state->engine->router();
  if (router->decide(dst, std::nullopt) == RouteAction::Reject) {
    return nullptr;  // the bridge resets it
  }
  const std::uint64_t id = state->next_id++;
  const bool sniff = !router->is_always_direct(dst.to_string());
  state->flows.open(id, pcb, dst, local_port, sniff);
  ++state->stats->tcp_accepted;
  state->store_flow_counts();
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id));
}

std::uint64_t flow_id(void* conn) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(conn));
}

void on_tcp_recv(void* conn, const std::uint8_t* data, std::uint16_t len) {
  auto state = EngineSlot::borrow();
  if (!state) {
    return;
  }
  const std::uint64_t id = flow_id(conn);
  if (len > 0 && data != nullptr) {
    state->arrivals.add(id, ByteSpan(data, len));
    return;
  }
  // No bytes: the application ended its sending side, after what already arrived.
  if (Bytes arrived = state->arrivals.take(id); !arrived.empty()) {
    state->flows.on_data(id, std::move(arrived));
  }
  state->flows.on_data(id, Bytes{});
}

void hand_over_arrivals() {
  if (auto state = EngineSlot::borrow()) {
    for (auto& [id, bytes] : state->arrivals.take_all()) {
      state->flows.on_data(id, std::move(bytes));
    }
  }
}

void on_tcp_sent(void* conn, std::uint16_t /*len*/) {
  if (auto state = EngineSlot::borrow()) {
    state->flows.note_sent(flow_id(conn));
  }
}

void on_tcp_err(void* conn, int err) {
  if (auto state = EngineSlot::borrow()) {
    state->flows.on_error(flow_id(conn), err);
    state->store_flow_counts();
  }
}

// What the core emitted since the last hand-off goes to the writer in one piece.
void send_output() {
  if (auto output = OutputSlot::borrow()) {
    send_output_batch(*output);
  }
}

asio::ip::address_v4 v4_at(const std::uint8_t* addr) {
  return asio::ip::address_v4(asio::ip::address_v4::bytes_type{addr[0], addr[1], addr[2], addr[3]});
}

void on_udp_recv(const std::uint8_t* src_addr, std::uint16_t src_port, const std::uint8_t* dst_addr,
                 std::uint16_t dst_port, int is_ipv6, const std::uint8_t* data, std::uint16_t len) {
  if (is_ipv6 || src_addr == nullptr || dst_addr == nullptr) {
    return;
  }
  auto state = EngineSlot::borrow();
  if (!state) {
    return;
  }
  const UdpFlowKey key{v4_at(src_addr), src_port, v4_at(dst_addr), dst_port};
  const auto action = state->engine->router()->decide_ip(asio::ip::address(key.dst));
  if (action != RouteAction::Reject) {
    Bytes payload;
    if (len > 0 && data != nullptr) {
      payload.assign(data, data + len);
    }
    state->udp.deliver(key, std::move(payload), action);
  }
  state->store_flow_counts();
}

void reroute_flows(EngineState& state) {
  const auto router = state.engine->router();
  const std::size_t tcp = state.flows.reroute_all(router);
  const std::size_t udp = state.udp.reroute(*router);
  if (tcp != 0 || udp != 0) {
    QN_INFO(kStackTarget, "rerouted {} tcp + {} udp flow(s) after routing change", tcp, udp);
  }
  state.store_flow_counts();
}

// Acknowledged data writes more of what waits, or finishes a close that waited.
void service_sent_list() {
  if (auto state = EngineSlot::borrow()) {
    state->flows.service_sent_list();
    state->store_flow_counts();
  }
}

// Returns whether the loop goes on.
bool handle_stack_command(StackCommand& command, std::atomic<std::uint64_t>& input_pending) {
  struct Visitor {
    // Borrows nothing, so the callbacks the packet causes find the state free.
    bool operator()(stack_command::Packets& p) const {
      for (std::size_t i = 0; i < p.batch.size(); ++i) {
        --input_pending;
        const ByteSpan packet = p.batch[i];
        tcpip::bridge_input(packet.data(), static_cast<int>(packet.size()));
        service_sent_list();
      }
      // The reader's batch is its unit: a flow passing one on while the next
      // arrives keeps the window moving, where a whole turn's bytes (most of a
      // window) would reach it only at the turn's end.
      hand_over_arrivals();
      return true;
    }
    bool operator()(stack_command::TcpOp& t) const {
      if (auto state = EngineSlot::borrow()) {
        state->flows.apply(t.id, std::move(t.op), std::chrono::steady_clock::now());
        state->store_flow_counts();
      }
      return true;
    }
    bool operator()(stack_command::UdpSend& u) const {
      if (u.payload.size() <= kMaxUdpPayload) {
        const auto src = u.src.to_bytes();
        const auto dst = u.dst.to_bytes();
        tcpip::bridge_udp_sendto(src.data(), u.src_port, dst.data(), u.dst_port, 0,
                                 u.payload.data(), static_cast<int>(u.payload.size()));
      }
      return true;
    }
    bool operator()(stack_command::Reroute&) const {
      if (auto state = EngineSlot::borrow()) {
        reroute_flows(*state);
      }
      return true;
    }
    bool operator()(stack_command::Stop&) const { return false; }
    std::atomic<std::uint64_t>& input_pending;
  };
  return std::visit(Visitor{input_pending}, command);
}

// One message from the thread to TunStack::start: up, or ended before that.
class Startup {
 public:
  enum class State { Waiting, Started, Ended };

  void mark_started() { set(State::Started, {}); }
  void mark_ended(std::string why) { set(State::Ended, std::move(why)); }

  // The state at the end of the wait, and why the thread ended if it did.
  std::pair<State, std::string> wait_for(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, limit, [&] { return state_ != State::Waiting; });
    return {state_, why_};
  }

 private:
  void set(State state, std::string why) {
    std::scoped_lock lock(lock_);
    if (state_ == State::Waiting) {
      state_ = state;
      why_ = std::move(why);
    }
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  State state_ = State::Waiting;  // guarded by lock_
  std::string why_;               // guarded by lock_
};

struct ThreadArgs {
  asio::any_io_executor executor;
  StackSender commands;
  CommandReceiver receiver;
  std::shared_ptr<Startup> startup;
  std::shared_ptr<Engine> engine;
  std::shared_ptr<StackStats> stats;
  OutputQueue::Sender output;
  std::shared_ptr<std::atomic<std::uint64_t>> output_pending;
  std::shared_ptr<std::atomic<std::uint64_t>> writer_batches;
  std::shared_ptr<async::PacketFd> device;
  TunFraming framing;
  TunStackHooks hooks;
};

// A packet counts once, any other command once.
std::size_t weight(const StackCommand& command) {
  const auto* packets = std::get_if<stack_command::Packets>(&command);
  return packets ? packets->batch.size() : 1;
}

// The command at hand and what already waits, up to kBatch packets and commands
// more, form one batch: each connection the core answers in it is answered once,
// at its end. Returns whether the loop goes on.
bool handle_command_batch(ThreadArgs& args, StackCommand& first) {
  tcpip::bridge_begin_input_batch();
  bool go_on = handle_stack_command(first, args.commands.input_pending());
  std::optional<StackCommand> command;
  for (std::size_t handled = 0; go_on && handled < kBatch;) {
    command.reset();
    if (args.receiver.try_recv(command) != CommandReceiver::Outcome::Command) {
      break;
    }
    go_on = handle_stack_command(*command, args.commands.input_pending());
    handled += weight(*command);
  }
  tcpip::bridge_end_input_batch();
  hand_over_arrivals();
  return go_on;
}

void run_stack_thread(ThreadArgs& args) {
  OutputSlot::install(std::make_unique<TunOutput>(TunOutput{.sender = args.output,
                                                            .pending = args.output_pending,
                                                            .writer_batches = args.writer_batches,
                                                            .device = args.device,
                                                            .framing = args.framing,
                                                            .stats = args.stats}));
  EngineSlot::install(
      std::make_unique<EngineState>(args.executor, args.commands, args.engine, args.stats));

  tcpip::bridge_set_output_fn(on_stack_output);
  tcpip::bridge_set_accept_fn(on_tcp_accept);
  tcpip::bridge_set_recv_fn(on_tcp_recv);
  tcpip::bridge_set_sent_fn(on_tcp_sent);
  tcpip::bridge_set_err_fn(on_tcp_err);
  tcpip::bridge_set_udp_recv_fn(on_udp_recv);
  // A stack started earlier in this process leaves no timers behind.
  tcpip::bridge_reset_timeouts();
  tcpip::bridge_init();
  if (args.hooks.before_started_for_test) {
    args.hooks.before_started_for_test();
  }
  args.startup->mark_started();

  auto now = std::chrono::steady_clock::now();
  SteadyTime next_tick = now + kTick;
  SteadyTime next_housekeeping = now + kHousekeeping;
  std::optional<StackCommand> command;
  for (;;) {
    // Whatever the last turn made the core send, before the thread may wait.
    send_output();
    if (args.hooks.each_turn_for_test) {
      args.hooks.each_turn_for_test();
    }
    now = std::chrono::steady_clock::now();
    const auto left = next_tick > now ? next_tick - now : SteadyTime::duration::zero();
    std::optional<SteadyTime> deadline;
    if (now <= SteadyTime::max() - left) {
      deadline = now + left;
    }
    command.reset();
    const auto outcome = args.receiver.recv(deadline, command);
    if (outcome == CommandReceiver::Outcome::Closed) {
      return;
    }
    if (outcome == CommandReceiver::Outcome::Command) {
      if (!handle_command_batch(args, *command)) {
        return;
      }
    }
    now = std::chrono::steady_clock::now();
    // Both timers re-arm from when they were found due; missed periods are not caught up.
    if (now >= next_tick) {
      tcpip::bridge_check_timeouts();
      service_sent_list();
      if (auto state = EngineSlot::borrow()) {
        state->flows.flush_pending();
      }
      next_tick = now + kTick;
    }
    if (now >= next_housekeeping) {
      if (auto state = EngineSlot::borrow()) {
        state->udp.expire(now);
        state->flows.reap(now);
        state->store_flow_counts();
      }
      next_housekeeping = now + kHousekeeping;
    }
  }
}

void shut_down_stack_thread() {
  if (auto state = EngineSlot::take()) {
    state->flows.remove_all();
    state->udp.clear();
    state->store_flow_counts();
  }
  tcpip::bridge_shutdown();
  send_output();
  // Dropping the output sender lets the TUN writer finish.
  OutputSlot::take();
}

void stack_thread_main(ThreadArgs args) {
  set_thread_name("lwip");
  std::string failure;
  try {
    run_stack_thread(args);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  if (!failure.empty()) {
    // Before start-up the failure goes back to TunStack::start instead.
    if (args.startup->wait_for(0s).first == Startup::State::Started) {
      QN_ERROR(kStackTarget, "lwip thread failed: {}", failure);
    }
  }
  shut_down_stack_thread();
  args.startup->mark_ended(failure.empty() ? "the thread returned" : failure);
  {
    // The thread's own channel ends go before the flag clears.
    ThreadArgs gone = std::move(args);
  }
  g_running = false;
}

}  // namespace

StackSender::StackSender(std::shared_ptr<detail::CommandChannel> channel,
                         std::shared_ptr<std::atomic<std::uint64_t>> input_pending)
    : channel_(std::move(channel)), input_pending_(std::move(input_pending)) {
  std::scoped_lock lock(channel_->lock);
  ++channel_->senders;
}

StackSender::StackSender(const StackSender& other)
    : channel_(other.channel_), input_pending_(other.input_pending_) {
  std::scoped_lock lock(channel_->lock);
  ++channel_->senders;
}

StackSender& StackSender::operator=(StackSender other) noexcept {
  std::swap(channel_, other.channel_);
  std::swap(input_pending_, other.input_pending_);
  return *this;
}

StackSender::~StackSender() {
  if (!channel_) {
    return;
  }
  std::scoped_lock lock(channel_->lock);
  if (--channel_->senders == 0) {
    channel_->ready.notify_all();
  }
}

bool queue_stack_command(const StackSender& sender, StackCommand command) {
  std::scoped_lock lock(sender.channel_->lock);
  if (!sender.channel_->receiver_alive) {
    return false;
  }
  sender.channel_->items.push_back(std::move(command));
  return true;
}

bool send_stack_command(const StackSender& sender, StackCommand command) {
  if (!queue_stack_command(sender, std::move(command))) {
    return false;
  }
  sender.channel_->ready.notify_one();
  return true;
}

Result<TunStack> TunStack::start(const asio::any_io_executor& executor,
                                 std::shared_ptr<Engine> engine, async::PacketFd device,
                                 TunFraming framing, TunStackHooks hooks) {
  if (g_running.exchange(true)) {
    return io_other("a TunStack is already running in this process");
  }
  ::mallopt(M_TRIM_THRESHOLD, kMallocKeep);
  ::mallopt(M_MMAP_THRESHOLD, kMallocKeep);
  auto shared_device = std::make_shared<async::PacketFd>(std::move(device));
  auto stats = std::make_shared<StackStats>();
  auto channel = std::make_shared<detail::CommandChannel>();
  StackSender commands(channel, std::make_shared<std::atomic<std::uint64_t>>(0));
  auto [output_tx, output_rx] = OutputQueue::channel();
  auto output_pending = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto writer_batches = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto startup = std::make_shared<Startup>();

  std::thread thread;
  try {
    thread = std::thread(stack_thread_main,
                         ThreadArgs{executor, commands, CommandReceiver(channel), startup, engine,
                                    stats, std::move(output_tx), output_pending, writer_batches,
                                    shared_device, framing, std::move(hooks)});
  } catch (const std::system_error& e) {
    g_running = false;
    return Error::os(e.code().value()).context("spawn lwip thread");
  }

  // A thread that is alive but slow still gets its stack: packets wait in the
  // command channel until it takes them.
  auto [state, why] = startup->wait_for(kStartupWait);
  if (state == Startup::State::Ended) {
    thread.join();
    return io_other(std::move(why)).context("lwip thread ended during start-up");
  }

  std::vector<async::TaskHandle> tasks;
  tasks.push_back(async::spawn(executor, tun_reader_task(commands, shared_device, framing, stats)));
  tasks.push_back(
      async::spawn(executor, tun_writer_task(std::move(output_rx), output_pending,
                                             std::move(writer_batches), shared_device, framing)));
  QN_INFO(kStackTarget, "lwip stack started");
  return TunStack(executor, std::move(commands), std::move(tasks), std::move(engine),
                  std::move(stats), std::move(thread));
}

TunStack::TunStack(asio::any_io_executor executor, StackSender commands,
                   std::vector<async::TaskHandle> tasks, std::shared_ptr<Engine> engine,
                   std::shared_ptr<StackStats> stats, std::thread thread)
    : executor_(std::move(executor)),
      commands_(std::move(commands)),
      tasks_(std::move(tasks)),
      engine_(std::move(engine)),
      stats_(std::move(stats)),
      thread_(std::move(thread)) {}

TunStack::~TunStack() { stop(); }

void TunStack::stop() {
  if (!tasks_.empty()) {
    tasks_.front().abort();  // the reader: nothing more goes in
  }
  if (thread_.joinable()) {
    std::thread thread = std::move(thread_);
    send_stack_command(commands_, stack_command::Stop{});
    thread.join();
    QN_INFO(kStackTarget, "lwip stack stopped");
  }
  if (tasks_.size() > 1) {
    // The thread's shutdown queued a reset for every connection; the writer ends
    // by itself once they are out, unless the device stopped taking packets.
    auto writer_done = asio::co_spawn(executor_, tasks_.back().join(), asio::use_future);
    writer_done.wait_for(kWriterDrain);
    tasks_.back().abort();
  }
  tasks_.clear();
}

}  // namespace qn::engine
