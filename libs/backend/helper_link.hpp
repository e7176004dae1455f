#pragma once

// One live link to the tunnel side: a writer task that sends the queued commands
// and a heartbeat, and a reader task that turns the tunnel side's events into
// controller events. The slots here are what the controller, its preparation
// task and the link tasks share.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "backend/link_lines.hpp"
#include "backend/vpn_controller.hpp"
#include "base/async/mutex.hpp"
#include "base/async/queue.hpp"
#include "base/async/tcp_split.hpp"
#include "helper/messages.hpp"

namespace qn::backend {

using CommandQueue = async::UnboundedQueue<helper::HelperCommand>;
using CommandSender = CommandQueue::Sender;
using AliveFlag = std::shared_ptr<std::atomic<bool>>;
using PingSender = async::Oneshot<std::vector<helper::PingEntry>>::Sender;

// A value behind a plain mutex, held only for a take, store or copy.
template <class T>
struct Locked {
  std::mutex lock;
  T value;
};

// The current link as the preparation task keeps it.
struct LinkRecord {
  CommandSender commands;
  AliveFlag alive;  // false once either link task has ended
};

// Held by a preparation for its whole run; `link` is touched only under `mutex`.
struct LinkSlot {
  async::AsyncMutex mutex;
  std::optional<LinkRecord> link;
};

using CommandSlot = Locked<std::optional<CommandSender>>;
using PingSlot = Locked<std::optional<PingSender>>;

struct ControllerSlots {
  EventSender events;
  std::shared_ptr<LinkSlot> link = std::make_shared<LinkSlot>();
  std::shared_ptr<CommandSlot> commands = std::make_shared<CommandSlot>();
  std::shared_ptr<PingSlot> pending_ping = std::make_shared<PingSlot>();
  std::shared_ptr<Locked<AdblockList>> adblock = std::make_shared<Locked<AdblockList>>();
  // True when the remembered ad-block list needs no sending on the current link.
  std::shared_ptr<std::atomic<bool>> adblock_sent = std::make_shared<std::atomic<bool>>(false);
};

inline constexpr std::chrono::seconds heartbeat_interval{2};

// Queues `command` on the current link; false (and the command dropped) when
// there is none or its writer has ended. Never waits.
bool send_helper_command(CommandSlot& commands, helper::HelperCommand command);

// Spawns the writer and the reader of a new link and gives its command sender and
// `alive` flag.
std::pair<CommandSender, AliveFlag> start_helper_link(const asio::any_io_executor& executor,
                                                      const ControllerSlots& slots,
                                                      LinkLineReader reader,
                                                      async::StreamWriteHalf writer);

// Sends each queued command and a heartbeat at once and every 2 s, one whole line
// each; ends silently when the queue closes or a write fails.
asio::awaitable<void> helper_link_writer(CommandQueue::Receiver commands,
                                         async::StreamWriteHalf writer, AliveFlag alive);

// Broadcasts the tunnel side's states and stats and answers the pending ping;
// at the end of the stream broadcasts failed "tunnel service exited".
asio::awaitable<void> helper_link_reader(LinkLineReader reader, EventSender events,
                                         std::shared_ptr<PingSlot> pending_ping, AliveFlag alive);

}  // namespace qn::backend
