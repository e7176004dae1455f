/*
 * Turns controller calls into helper commands queued on the current link, and works through slots
 * shared with the preparation and link tasks. prepare() spawns the task that sets up the link;
 * until there is one, send() returns false and each method decides what that means. connect() then
 * reports a failure, set_adblock() leaves its list for a later connect(), and ping() returns none.
 */
#include "backend/helper_controller.hpp"

#include "backend/adblock_line.hpp"
#include "base/async/task.hpp"

namespace qn::backend {

namespace {

constexpr std::size_t helper_event_capacity = 256;

using helper::TunnelState;

}  // namespace

// Only the sending half of the broadcast channel is kept; receivers come from subscribe().
HelperVpnController::HelperVpnController(asio::any_io_executor executor,
                                         std::filesystem::path runtime_dir,
                                         TunnelSideOptions options)
    : executor_(std::move(executor)),
      runtime_dir_(std::move(runtime_dir)),
      options_(std::make_shared<const TunnelSideOptions>(std::move(options))),
      slots_{.events = async::Broadcast<ControllerEvent>::channel(helper_event_capacity).first} {}

bool HelperVpnController::send(helper::HelperCommand command) const {
  return send_helper_command(*slots_.commands, std::move(command));
}

PrepareReceiver HelperVpnController::prepare() const {
  auto [sender, receiver] = async::Oneshot<PrepareOutcome>::channel();
  async::spawn(executor_,
               ensure_helper_task(executor_, runtime_dir_, slots_, std::move(sender), options_));
  return std::move(receiver);
}

void HelperVpnController::connect(engine::StartParams params) const {
  // The exchange claims the sending, so of two concurrent connects only one queues the list. It is
  // queued ahead of Start, so the tunnel side reads it first.
  if (!slots_.adblock_sent->exchange(true)) {
    AdblockList list;
    {
      std::scoped_lock lock(slots_.adblock->lock);
      list = slots_.adblock->value;
    }
    if (list) {
      send(helper::command::SetAdblock{*list});
    }
  }
  if (!send(helper::command::Start{std::move(params)})) {
    slots_.events.send(
        controller_event::State(TunnelState::Failed, "tunnel service not connected"));
  }
}

void HelperVpnController::disconnect() const {
  send(helper::command::Stop{});
  // Broadcast even when no link took the Stop. The link's reader drops the tunnel side's own
  // stopped state, so without this line subscribers would not hear of the stop.
  slots_.events.send(controller_event::State(TunnelState::Stopped, std::nullopt));
}

void HelperVpnController::update_routing(engine::RoutingSpec routing) const {
  send(helper::command::UpdateRouting{std::move(routing)});
}

void HelperVpnController::set_adblock(AdblockList domains) const {
  // Cut once here, so a relink sends the same line without a second warning.
  domains = fit_adblock_line(std::move(domains));
  // Copied before the list is moved into the slot. A null list is sent as an empty one.
  std::vector<std::string> entries = domains ? *domains : std::vector<std::string>();
  {
    std::scoped_lock lock(slots_.adblock->lock);
    slots_.adblock->value = std::move(domains);
  }
  // A failed send leaves the flag false, which makes the next connect() send the remembered list.
  slots_.adblock_sent->store(send(helper::command::SetAdblock{std::move(entries)}));
}

std::optional<PingReceiver> HelperVpnController::ping(std::vector<std::string> hosts) const {
  auto [sender, receiver] = async::Oneshot<std::vector<helper::PingEntry>>::channel();
  std::optional<PingSender> earlier;  // closed outside the lock
  {
    std::scoped_lock lock(slots_.pending_ping->lock);
    // Stored before the command is queued, so even a very fast answer finds its sender. There is
    // one slot, so a new ping displaces an unanswered one, whose receiver then reads closed.
    earlier = std::exchange(slots_.pending_ping->value, std::move(sender));
  }
  earlier.reset();
  if (!send(helper::command::Ping{std::move(hosts)})) {
    return std::nullopt;
  }
  return std::move(receiver);
}

EventReceiver HelperVpnController::subscribe() const { return slots_.events.subscribe(); }

void HelperVpnController::shutdown() const { send(helper::command::Shutdown{}); }

}  // namespace qn::backend
