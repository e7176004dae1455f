#pragma once

// What a command session does with each command: start, re-route, ping and stop
// the tunnel held in its HelperState, queueing the events each one answers with.

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "helper/event_channel.hpp"
#include "helper/helper_state.hpp"
#include "helper/messages.hpp"
#include "net/session.hpp"

namespace qn::helper {

// Brings a tunnel up from a start's configuration.
using StartTunnel = std::function<asio::awaitable<Result<net::Session>>(net::SessionConfig)>;

struct CommandContext {
  std::shared_ptr<SharedHelperState> shared;
  EventSender events;
  // net::start_tunnel_session, or a test's stand-in.
  StartTunnel start_tunnel;
};

enum class AfterCommand { ReadOn, EndSession };

// Runs `command` to its end; only a start task and a ping task outlive it. Their
// events and the command's own go to `context.events` in the order queued.
asio::awaitable<AfterCommand> handle_command(const CommandContext& context, HelperCommand command);

// Takes the tunnel down and waits until it is gone: generation + 1 (so a start
// still in flight discards what it builds), the session taken out under the lock,
// then stopped on the blocking pool (a failure there is ignored). Returns once the
// session object is destroyed, so its host state lock is free for the next start.
asio::awaitable<void> stop_tunnel_blocking(SharedHelperState& shared);

// The state detail of a connected tunnel: the first node entry that is a whole
// dotted IPv4 address.
std::optional<std::string> node_address_detail(const std::vector<std::string>& node_entries);

}  // namespace qn::helper
