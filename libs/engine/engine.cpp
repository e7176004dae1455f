/*
 * Builds the shared engine object and lets its router be replaced while others read it. Readers
 * copy a pointer to an immutable router under a shared lock, and set_router swaps that pointer
 * under an exclusive one. The outbound and timings are fixed at construction and need no lock.
 */
#include "engine/engine.hpp"

#include <mutex>

namespace qn::engine {

std::shared_ptr<Engine> Engine::create(proto::VlessClientConfig config, Router router,
                                       std::shared_ptr<Protect> protect) {
  Outbound outbound;
  outbound.config = std::move(config);
  outbound.protect = std::move(protect);
  return std::make_shared<Engine>(std::move(outbound), std::move(router));
}

Engine::Engine(Outbound outbound, Router router, FlowTimings timings)
    : outbound_(std::make_shared<const Outbound>(std::move(outbound))),
      timings_(timings),
      router_(std::make_shared<const Router>(std::move(router))) {}

std::shared_ptr<const Router> Engine::router() const {
  std::shared_lock lock(router_lock_);
  return router_;
}

void Engine::set_router(Router router) {
  // Declared before the lock, so it is destroyed after the unlock, holding the old router by then.
  auto next = std::make_shared<const Router>(std::move(router));
  std::scoped_lock lock(router_lock_);
  // The old router is freed outside the lock when its last reader lets go.
  std::swap(router_, next);
}

}  // namespace qn::engine
