/*
 * Applies a routing change in order: a needed list refresh is awaited before the controller gets
 * the routing.
 */
#include "backend/update_routing.hpp"

#include "backend/adblock_refresh.hpp"

namespace qn::backend {

asio::awaitable<void> update_routing_task(std::shared_ptr<BackendContext> ctx,
                                          engine::RoutingSpec routing) {
  if (routing.adblock) {
    co_await refresh_adblock_list(ctx);
  }
  ctx->controller->update_routing(std::move(routing));
}

}  // namespace qn::backend
