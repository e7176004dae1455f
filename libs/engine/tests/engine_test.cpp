#include "engine/engine.hpp"

#include <gtest/gtest.h>

namespace qn::engine {
namespace {

const auto kAddress = asio::ip::make_address("192.0.2.7");

Router direct_for(const char* cidr) {
  RouterRules rules;
  rules.cidrs = {cidr};
  return Router(rules);
}

TEST(Engine, SetRouterLeavesEarlierClonesAloneAndServesEveryLaterRead) {
  auto engine = Engine::create({}, Router(RouterRules{}), nullptr);
  const auto before = engine->router();
  engine->set_router(direct_for("192.0.2.0/24"));
  // A decision that cloned the old router finishes with the old rules.
  EXPECT_EQ(before->decide_ip(kAddress), RouteAction::Proxy);
  // Read twice, so that a new router served to the first reader only would fail on the second.
  EXPECT_EQ(engine->router()->decide_ip(kAddress), RouteAction::Direct);
  EXPECT_EQ(engine->router()->decide_ip(kAddress), RouteAction::Direct);
}

TEST(Engine, TwoEnginesShareNothing) {
  auto first = Engine::create({}, Router(RouterRules{}), nullptr);
  auto second = Engine::create({}, Router(RouterRules{}), nullptr);
  EXPECT_NE(first->outbound(), second->outbound());
  EXPECT_NE(first->mux(), second->mux());
  EXPECT_EQ(first->outbound()->connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(first->outbound()->handshake_timeout, std::chrono::seconds(60));
  first->set_router(direct_for("192.0.2.0/24"));
  EXPECT_EQ(second->router()->decide_ip(kAddress), RouteAction::Proxy);
  // Setting a router opens no session.
  EXPECT_EQ(first->mux()->session_count_for_test(), 0u);
}

}  // namespace
}  // namespace qn::engine
