#include "backend/browser_open.hpp"

#include "base/async/blocking_pool.hpp"

namespace qn::backend {

asio::awaitable<void> open_in_browser(std::shared_ptr<BackendContext> ctx, std::string url) {
  auto open = [browser = ctx->options->browser, url = std::move(url)] { (void)browser->open(url); };
  co_await async::run_blocking(std::move(open));
}

}  // namespace qn::backend
