#pragma once

// The command loop: serves the GUI's commands one at a time, in arrival order, and
// shuts the tunnel side down in order when the GUI goes away.

#include <asio/awaitable.hpp>
#include <memory>

#include "backend/context.hpp"
#include "backend/messages.hpp"
#include "base/async/queue.hpp"

namespace qn::backend {

using BackendCommandReceiver = async::UnboundedQueue<BackendCommand>::Receiver;

// Serves one command without waiting: an immediate action, or a task started on
// the context's strand. Runs on that strand.
void handle_command(const std::shared_ptr<BackendContext>& ctx, BackendCommand command);

// The start events, then every command until the channel is closed and drained,
// then the shut-down: disconnect, shutdown, the pause, the last usage save.
asio::awaitable<void> backend_main(std::shared_ptr<BackendContext> ctx,
                                   BackendCommandReceiver commands);

}  // namespace qn::backend
