// What a frame tells ImGui from the window's callbacks: a press that ends before the
// frame still counts in it, the pointer is read only where the back end reads it, and
// the sizes and the time step are as the back end gives them.

#include <gtest/gtest.h>

#include <cfloat>
#include <optional>
#include <string>
#include <vector>

#include "gui/platform/frame_input.hpp"

namespace quorvanet::gui {
namespace {

constexpr unsigned no_button = 0;

TEST(FrameInput, APressReleasedBeforeTheFrameStillCountsInItAndOnlyInIt) {
  FrameInput input;
  ImGuiIO io;
  input.pressed(0);
  input.begin_frame(io, 1.0, no_button, std::nullopt);
  EXPECT_TRUE(io.MouseDown[0]);
  EXPECT_FALSE(io.MouseDown[1]);
  input.begin_frame(io, 1.1, no_button, std::nullopt);
  EXPECT_FALSE(io.MouseDown[0]);
  // Held, it is down as long as GLFW says so.
  input.begin_frame(io, 1.2, 1U << 1, std::nullopt);
  EXPECT_TRUE(io.MouseDown[1]);
  input.pressed(7);  // a button ImGui does not know
  input.begin_frame(io, 1.3, no_button, std::nullopt);
  EXPECT_FALSE(io.MouseDown[1]);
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
    input.begin_frame(io, 1.0, no_button,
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
  input.begin_frame(io, 5.0, no_button, std::nullopt);
  EXPECT_EQ(io.DisplaySize.x, 960);
  EXPECT_EQ(io.DisplaySize.y, 600);
  EXPECT_EQ(io.DisplayFramebufferScale.x, 2);
  EXPECT_FLOAT_EQ(io.DeltaTime, 1.0F / 60);  // no frame before it
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_Activate], 0);
  input.resized(400, 600);
  input.framebuffer_resized(400, 600);
  input.begin_frame(io, 5.25, no_button, std::nullopt);
  EXPECT_EQ(io.DisplaySize.x, 400);
  EXPECT_EQ(io.DisplayFramebufferScale.x, 1);
  EXPECT_FLOAT_EQ(io.DeltaTime, 0.25F);
}

}  // namespace
}  // namespace quorvanet::gui
