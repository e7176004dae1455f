// What a frame tells ImGui from the window's callbacks: presses and releases come a
// frame each where they happened, the pointer is read only where the back end reads
// it, and the sizes and the time step are as the back end gives them.

#include <gtest/gtest.h>

#include <cfloat>
#include <optional>
#include <string>
#include <vector>

#include "gui/platform/frame_input.hpp"

namespace quorvanet::gui {
namespace {

TEST(FrameInput, PressesAndReleasesComeAFrameEachWhereTheyHappened) {
  FrameInput input;
  ImGuiIO io;
  input.pointer_entered(true);
  // A click on (40, 50) and a move away to (300, 200), all before the next frame.
  input.moved({40, 50});
  input.button(0, true);
  input.moved({41, 50});
  input.button(0, false);
  input.moved({300, 200});
  input.button(7, true);  // a button ImGui does not know
  EXPECT_EQ(input.primary_pressed_at()->x, 40);
  const ImVec2 now(300, 200);

  struct Frame {
    bool held;  // before the frame: a button down or a change waiting
    bool down;
    ImVec2 at;
  };
  const std::vector<Frame> frames = {
      {true, true, {40, 50}}, {true, false, {41, 50}}, {false, false, now}};
  double time = 1.0;
  for (const auto& frame : frames) {
    SCOPED_TRACE(time);
    EXPECT_EQ(input.buttons_held(), frame.held);
    input.begin_frame(io, time += 0.1, now);
    EXPECT_EQ(io.MouseDown[0], frame.down);
    EXPECT_EQ(io.MousePos.x, frame.at.x);
    EXPECT_EQ(io.MousePos.y, frame.at.y);
  }
  EXPECT_FALSE(input.buttons_held());

  // Held, a button stays down in every frame until its release, which shows where
  // the pointer is then.
  input.button(1, true);
  input.moved({310, 205});
  for (int frame = 0; frame < 3; ++frame) {
    input.begin_frame(io, time += 0.1, ImVec2(310, 205));
    EXPECT_TRUE(io.MouseDown[1]);
    EXPECT_FALSE(io.MouseDown[0]);
  }
  input.button(1, false);
  input.begin_frame(io, time += 0.1, ImVec2(500, 500));
  EXPECT_FALSE(io.MouseDown[1]);
  EXPECT_EQ(io.MousePos.x, 310);
}

TEST(FrameInput, ThePointerIsReadInTheWindowOrWhileItHasTheFocus) {
  struct Case {
    std::string name;
    bool entered;
    bool focused;
    bool read;
  };
  const std::vector<Case> cases = {
      {"in the window", true, false, true},
      {"focused, out of it", false, true, true},
      {"neither", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameInput input;
    ImGuiIO io;
    input.pointer_entered(c.entered);
    input.focused(c.focused);
    EXPECT_EQ(input.reads_pointer(), c.read);
    input.begin_frame(io, 1.0,
                      input.reads_pointer() ? std::optional(ImVec2(12.5F, 30)) : std::nullopt);
    EXPECT_EQ(io.MousePos.x, c.read ? 12.5F : -FLT_MAX);
  }
}

TEST(FrameInput, SizesTimeStepAndNavigationInputsAreThoseOfTheFrame) {
  FrameInput input;
  ImGuiIO io;
  input.resized(960, 600);
  input.framebuffer_resized(1920, 1200);
  io.NavInputs[ImGuiNavInput_Activate] = 1;  // left by the last frame's keys
  input.begin_frame(io, 5.0, std::nullopt);
  EXPECT_EQ(io.DisplaySize.x, 960);
  EXPECT_EQ(io.DisplaySize.y, 600);
  EXPECT_EQ(io.DisplayFramebufferScale.x, 2);
  EXPECT_FLOAT_EQ(io.DeltaTime, 1.0F / 60);  // no frame before it
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_Activate], 0);
  input.resized(400, 600);
  input.framebuffer_resized(400, 600);
  input.begin_frame(io, 5.25, std::nullopt);
  EXPECT_EQ(io.DisplaySize.x, 400);
  EXPECT_EQ(io.DisplayFramebufferScale.x, 1);
  EXPECT_FLOAT_EQ(io.DeltaTime, 0.25F);
}

}  // namespace
}  // namespace quorvanet::gui
