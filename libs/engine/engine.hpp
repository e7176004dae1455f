#pragma once

// The one object every part of the packet engine reaches: how to reach the node
// (the Outbound) and the router in force. The stack, every flow task and the
// session hold it; one is built per tunnel.

#include <memory>
#include <shared_mutex>

#include "engine/flow_timings.hpp"
#include "engine/outbound.hpp"
#include "engine/protect.hpp"
#include "engine/router.hpp"
#include "proto/vless/client_config.hpp"

namespace qn::engine {

class Engine {
 public:
  // The Outbound gets the usual dial limits: 10 s per connect, 60 s per dial.
  static std::shared_ptr<Engine> create(proto::VlessClientConfig config, Router router,
                                        std::shared_ptr<Protect> protect);

  Engine(Outbound outbound, Router router, FlowTimings timings = {});

  const std::shared_ptr<const Outbound>& outbound() const { return outbound_; }
  const FlowTimings& timings() const { return timings_; }

  // The router in force. Decide on the copy: no lock is held while it runs, and a
  // decision that started before set_router finishes with the old rules.
  std::shared_ptr<const Router> router() const;
  // Replaces the router for every later reader; the caller then asks the stack
  // to re-decide its flows.
  void set_router(Router router);

 private:
  std::shared_ptr<const Outbound> outbound_;
  const FlowTimings timings_;
  mutable std::shared_mutex router_lock_;
  std::shared_ptr<const Router> router_;  // guarded by router_lock_
};

}  // namespace qn::engine
