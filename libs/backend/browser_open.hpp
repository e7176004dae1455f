#pragma once

// Showing a page of the service's web site in the user's browser from a task.

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "backend/context.hpp"

namespace qn::backend {

// Hands `url` to the options' browser opener on the blocking pool (the opener waits
// for the desktop's helper); whether the browser came up is not reported.
asio::awaitable<void> open_in_browser(std::shared_ptr<BackendContext> ctx, std::string url);

// The same without waiting, for the command loop: with no pool thread to take it
// the page stays unopened, as when no browser is found.
void start_opening_in_browser(const BackendContext& ctx, std::string url);

}  // namespace qn::backend
