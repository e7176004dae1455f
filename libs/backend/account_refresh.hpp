#pragma once

// Keeping the client's picture of the account current: profile, subscription
// status and tickets, on demand and every ten minutes.

#include <asio/awaitable.hpp>
#include <memory>

#include "backend/context.hpp"

namespace qn::backend {

// Signed out: nothing. Else profile, status and tickets, strictly one after the
// other; each success sends its event, a failure sends nothing and the next step
// runs anyway.
asio::awaitable<void> refresh_account(std::shared_ptr<BackendContext> ctx);

// For ever: sleep, then a whole refresh. The pause counts from the end of the
// previous refresh, not on a fixed grid.
asio::awaitable<void> periodic_account_refresh(std::shared_ptr<BackendContext> ctx);

}  // namespace qn::backend
