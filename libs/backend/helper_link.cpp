/*
 * Runs a link as two independent coroutines that share an alive flag. The writer drains the
 * command queue and fills quiet periods with heartbeats; the reader decodes incoming lines and
 * hands them to dispatch, which broadcasts them, logs them or answers the waiting ping. Whichever
 * coroutine ends first clears the flag.
 */
#include "backend/helper_link.hpp"

#include "base/async/task.hpp"
#include "base/async/timeout.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "helper/line_codec.hpp"

namespace qn::backend {

namespace {

using helper::TunnelState;

// Merges several lambdas into one visitor. As dispatch has no catch-all lambda, an event type
// without a handler fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void dispatch(const helper::HelperEvent& event, const EventSender& events, PingSlot& pending_ping) {
  std::visit(Overloaded{
                 [](const helper::event::Hello&) {},
                 [](const helper::event::Result& result) {
                   if (!result.ok) {
                     QN_WARN(vpn_log_target, "helper rejected {}: {}", result.cmd,
                             debug_option(result.error));
                   }
                 },
                 [&](const helper::event::State& state) {
                   // The controller's own disconnect broadcasts the stopped state.
                   if (state.state != TunnelState::Stopped) {
                     events.send(controller_event::State(state.state, state.detail));
                   }
                 },
                 [&](const helper::event::Stats& stats) {
                   events.send(controller_event::Stats(stats.rx_bytes, stats.tx_bytes, stats.rx_bps,
                                                       stats.tx_bps));
                 },
                 [&](const helper::event::PingResult& ping) {
                   std::optional<PingSender> reply;
                   {
                     // The swap empties the slot, so a second result without a new ping is
                     // ignored. The reply is sent after the lock is released, which keeps the lock
                     // short.
                     std::scoped_lock lock(pending_ping.lock);
                     reply.swap(pending_ping.value);
                   }
                   if (reply) {
                     std::move(*reply).send(ping.results);
                   }
                 },
                 [](const helper::event::Log& log) {
                   QN_INFO(vpn_log_target, "helper [{}] {}", log.level, log.msg);
                 },
             },
             event);
}

}  // namespace

bool send_helper_command(CommandSlot& commands, helper::HelperCommand command) {
  // The lock covers both the test and the send, so the sender cannot be replaced between them.
  std::scoped_lock lock(commands.lock);
  return commands.value && commands.value->send(std::move(command));
}

std::pair<CommandSender, AliveFlag> start_helper_link(const asio::any_io_executor& executor,
                                                      const ControllerSlots& slots,
                                                      LinkLineReader reader,
                                                      async::StreamWriteHalf writer) {
  // The caller must keep the returned sender or a copy: once the last one is gone, the writer sees
  // the queue closed and ends.
  auto [sender, receiver] = CommandQueue::channel();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  async::spawn(executor, helper_link_writer(std::move(receiver), std::move(writer), alive));
  async::spawn(executor,
               helper_link_reader(std::move(reader), slots.events, slots.pending_ping, alive));
  return {std::move(sender), std::move(alive)};
}

asio::awaitable<void> helper_link_writer(CommandQueue::Receiver commands,
                                         async::StreamWriteHalf writer, AliveFlag alive) {
  // The first deadline is the present moment, which makes the first heartbeat due immediately.
  auto next_tick = async::SteadyClock::now();
  for (;;) {
    // An empty outer value means the deadline passed; an empty inner one means the queue is
    // closed.
    auto received = co_await async::with_deadline(commands.recv(), next_tick);
    helper::HelperCommand command = helper::command::Heartbeat{};
    if (received) {
      if (!*received) {
        break;  // every sender is gone
      }
      command = std::move(**received);
    } else {
      // Counted from the previous deadline, not from now, so slow writes do not shift the rhythm.
      // If the heartbeat due at 2 s blocks until 7 s and no commands wait, those due at 4 s and 6
      // s follow at once and the next is due at 8 s. Commands do not move the deadline.
      next_tick += heartbeat_interval;
    }
    const std::string line = helper::encode_command(command);
    auto written = co_await writer.write_all(as_bytes(line));
    if (!written) {
      break;
    }
  }
  alive->store(false);
  // Closing the queue's receiving side makes later sends fail; the writer's end
  // shuts the connection's sending side.
  { auto closed = std::move(commands); }
}

asio::awaitable<void> helper_link_reader(LinkLineReader reader, EventSender events,
                                         std::shared_ptr<PingSlot> pending_ping, AliveFlag alive) {
  for (;;) {
    auto next = co_await reader.next_line();
    // A read error and an orderly end are treated alike. A line that merely fails to decode is
    // skipped below and the link goes on.
    if (!next || std::holds_alternative<LinkEnd>(*next)) {
      break;
    }
    const auto* line = std::get_if<std::string>(&*next);
    if (line == nullptr) {
      continue;  // too long to decode
    }
    auto event = helper::decode_event_line(*line);
    if (event) {
      dispatch(*event, events, *pending_ping);
    }
  }
  // The exchange tells who ended first: the warning is logged only if the writer had not already
  // cleared the flag. The failed state is broadcast in both cases.
  if (alive->exchange(false)) {
    QN_WARN(vpn_log_target, "tunnel helper connection closed");
  }
  events.send(controller_event::State(TunnelState::Failed, "tunnel service exited"));
}

}  // namespace qn::backend
