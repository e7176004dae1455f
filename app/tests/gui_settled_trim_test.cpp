// When the heap is trimmed after the window's view changes, on a clock of the test's
// own: once, after the view has stayed the same for the settle time.

#include <gtest/gtest.h>

#include "gui/shell/settled_trim.hpp"

namespace quorvanet::gui {
namespace {

using namespace std::chrono_literals;
constexpr auto settle_time = SettledTrim::settle;
const SettledTrim::Instant changed_at = SettledTrim::Instant() + 100s;

struct CountedTrims {
  int trims = 0;
  SettledTrim trim{[this] { ++trims; }};
};

TEST(SettledTrim, TrimsOnceWhenTheViewHasStayedTheSameForTheSettleTime) {
  CountedTrims c;
  EXPECT_EQ(c.trim.frame(false, changed_at), std::nullopt);  // nothing changed yet: nothing waits
  EXPECT_EQ(c.trim.frame(true, changed_at), changed_at + settle_time);
  EXPECT_EQ(c.trim.frame(false, changed_at + settle_time - 1ms), changed_at + settle_time);
  EXPECT_EQ(c.trims, 0);
  EXPECT_EQ(c.trim.frame(false, changed_at + settle_time), std::nullopt);
  EXPECT_EQ(c.trims, 1);
  for (auto later : {settle_time + 16ms, settle_time + 10s}) {
    EXPECT_EQ(c.trim.frame(false, changed_at + later), std::nullopt);
  }
  EXPECT_EQ(c.trims, 1);
}

TEST(SettledTrim, AChangeWhileATrimWaitsStartsTheWaitAgain) {
  CountedTrims c;
  c.trim.frame(true, changed_at);
  EXPECT_EQ(c.trim.frame(true, changed_at + settle_time - 1ms), changed_at + 2 * settle_time - 1ms);
  c.trim.frame(false, changed_at + settle_time + 1ms);
  EXPECT_EQ(c.trims, 0);
  c.trim.frame(false, changed_at + 2 * settle_time);
  EXPECT_EQ(c.trims, 1);
}

}  // namespace
}  // namespace quorvanet::gui
