#include "backend/browser_open.hpp"

#include "base/async/blocking_pool.hpp"

namespace qn::backend {

namespace {

auto opening_job(const BackendContext& ctx, std::string url) {
  return [browser = ctx.options->browser, url = std::move(url)] {
    try {
      (void)browser->open(url);
    } catch (...) {
      // The outcome is ignored either way.
    }
  };
}

}  // namespace

asio::awaitable<void> open_in_browser(std::shared_ptr<BackendContext> ctx, std::string url) {
  auto open = opening_job(*ctx, std::move(url));
  co_await async::run_blocking(std::move(open));
}

void start_opening_in_browser(const BackendContext& ctx, std::string url) {
  try {
    async::BlockingPool::shared().submit(opening_job(ctx, std::move(url)));
  } catch (const std::exception&) {
    // No pool thread: see the header.
  }
}

}  // namespace qn::backend
