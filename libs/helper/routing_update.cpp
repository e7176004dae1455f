#include "helper/routing_update.hpp"

#include "engine/stack.hpp"
#include "helper/routing.hpp"

namespace qn::helper {

void apply_routing_update(HelperState& state) {
  if (!state.tunnel) {
    return;
  }
  const engine::RouterRules rules = prepare_routing(state.routing, state.adblock_domains);
  const engine::TunStack* stack = state.tunnel->stack();
  if (stack == nullptr) {
    return;
  }
  state.tunnel->engine()->set_router(engine::build_router(rules, state.tunnel->direct_extras()));
  // A stack that is going away has no flows left to decide again.
  (void)engine::send_stack_command(stack->commands(), engine::stack_command::Reroute{});
}

}  // namespace qn::helper
