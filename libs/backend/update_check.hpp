#pragma once

// Looking up whether a newer version of the client exists.

#include <asio/awaitable.hpp>
#include <memory>

#include "backend/context.hpp"

namespace qn::backend {

// Asks with this build's version code; UpdateInfo only when the service says an
// update is available, nothing otherwise (the session-rejection rule still runs).
asio::awaitable<void> check_update_task(std::shared_ptr<BackendContext> ctx);

}  // namespace qn::backend
