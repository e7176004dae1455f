// When the window's frames are due, on a clock of the test's own: input at once,
// everything else at most once a frame interval, nothing while hidden.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/platform/frame_pacer.hpp"

namespace quorvanet::gui {
namespace {

using namespace std::chrono_literals;
using Instant = FramePacer::Instant;

constexpr auto interval = FramePacer::frame_interval;
const Instant t0 = Instant() + 100s;

// A pacer whose last frame began at t0, with nothing asked since.
FramePacer after_a_frame() {
  FramePacer pacer;
  pacer.frame_started(t0);
  return pacer;
}

TEST(FramePacer, FirstFrameIsDueAtOnceThenOnlyWhatIsAskedFor) {
  FramePacer pacer;
  EXPECT_TRUE(pacer.due(t0));
  pacer.frame_started(t0);
  EXPECT_FALSE(pacer.next_due());
  EXPECT_FALSE(pacer.due(t0 + 10s));
}

TEST(FramePacer, EachRequestWaitsForTheIntervalButInputDoesNot) {
  struct Case {
    std::string name;
    std::function<void(FramePacer&)> ask;  // 5 ms after the last frame began
    Instant due_at;
  };
  const Instant asked = t0 + 5ms;
  const std::vector<Case> cases = {
      {"redraw at once", [&](FramePacer& p) { p.redraw_at(asked); }, t0 + interval},
      {"redraw after 1 s", [&](FramePacer& p) { p.redraw_at(asked + 1s); }, asked + 1s},
      {"the earliest of two requests",
       [&](FramePacer& p) {
         p.redraw_at(asked + 1s);
         p.redraw_at(asked + 50ms);
       },
       asked + 50ms},
      {"a held button", [](FramePacer& p) { p.set_held(true); }, t0 + interval},
      {"input", [](FramePacer& p) { p.input(); }, asked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FramePacer pacer = after_a_frame();
    c.ask(pacer);
    ASSERT_TRUE(pacer.next_due());
    EXPECT_EQ(std::max(*pacer.next_due(), asked), c.due_at);
    EXPECT_EQ(pacer.due(asked), c.due_at == asked);
    EXPECT_TRUE(pacer.due(c.due_at));
  }
}

TEST(FramePacer, InputSettlesInTwoMoreFramesAtThePace) {
  FramePacer pacer = after_a_frame();
  pacer.input();
  Instant frame = t0 + 5ms;
  ASSERT_TRUE(pacer.due(frame));
  for (int settle = 0; settle < 2; ++settle) {
    pacer.frame_started(frame);
    EXPECT_FALSE(pacer.due(frame + interval - 1ns));
    frame += interval;
    EXPECT_TRUE(pacer.due(frame));
  }
  pacer.frame_started(frame);
  EXPECT_FALSE(pacer.next_due());
}

TEST(FramePacer, AFrameClearsWhatItAnswersAndRequestsDuringItAskForTheNext) {
  FramePacer pacer = after_a_frame();
  pacer.redraw_at(t0);
  pacer.frame_started(t0 + interval);
  EXPECT_FALSE(pacer.next_due());
  // The connected button asks again from inside every frame.
  pacer.redraw_at(t0 + interval);
  EXPECT_EQ(pacer.next_due(), t0 + 2 * interval);
}

TEST(FramePacer, AHiddenWindowIsNeverDueAndIsDueAtOnceWhenShownAgain) {
  FramePacer pacer = after_a_frame();
  pacer.set_visible(false);
  pacer.redraw_at(t0);
  pacer.input();
  pacer.set_held(true);
  EXPECT_FALSE(pacer.next_due());
  EXPECT_FALSE(pacer.due(t0 + 1h));

  // Restored 5 ms after the last frame: no wait for the interval.
  FramePacer restored = after_a_frame();
  restored.set_visible(false);
  restored.set_visible(true);
  EXPECT_TRUE(restored.due(t0 + 5ms));
  restored.frame_started(t0 + 5ms);
  EXPECT_FALSE(restored.next_due());
  // Visible all along is no reason for a frame.
  restored.set_visible(true);
  EXPECT_FALSE(restored.next_due());
}

}  // namespace
}  // namespace quorvanet::gui
