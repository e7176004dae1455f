#pragma once

// The task that turns the tunnel's traffic reports into the usage record and
// notices when a connected tunnel is lost.

#include <asio/awaitable.hpp>
#include <memory>

#include "backend/context.hpp"

namespace qn::backend {

// Runs until the controller's broadcast closes; `events` is subscribed by the
// caller, at the back end's start, so no report after it is missed. Counts reports only while
// connected, sends UsageTotals after each, and saves usage.json on the first report
// more than the save interval after the last save.
asio::awaitable<void> usage_watcher(std::shared_ptr<BackendContext> ctx, EventReceiver events);

}  // namespace qn::backend
