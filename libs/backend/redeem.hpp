#pragma once

// Redeeming a gift or promo code; an accepted code reloads the account so that the
// new plan reaches the client.

#include <asio/awaitable.hpp>
#include <memory>

#include "backend/context.hpp"
#include "backend/messages.hpp"

namespace qn::backend {

// Sends the code trimmed of white space at both ends. RedeemResult without text,
// then the account refresh to its end; or RedeemResult with the error's own text.
asio::awaitable<void> redeem_task(std::shared_ptr<BackendContext> ctx, command::RedeemCode code);

}  // namespace qn::backend
