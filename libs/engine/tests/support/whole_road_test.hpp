#pragma once

// The test fixture over a WholeRoad: skips without root, builds the road from the
// harness and node of this test binary, and starts the engine from flags.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "whole_road.hpp"

namespace qn::engine::test {

class WholeRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = qn::test::Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    auto road = WholeRoad::create({QN_ENGINE_HARNESS, QN_TEST_NODE_PROGRAM});
    ASSERT_TRUE(road) << fmt::format("{:#}", road.error());
    road_ = std::move(*road);
  }

  void start(const std::vector<std::string>& flags) {
    auto started = road_->start_engine(flags);
    ASSERT_TRUE(started) << fmt::format("{:#}", started.error());
  }

  std::string log() { return road_->harness().output(); }

  std::unique_ptr<WholeRoad> road_;
};

}  // namespace qn::engine::test
