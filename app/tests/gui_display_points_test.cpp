// The frame in points: whatever the window's pixels and the display's scale, the
// renderer's framebuffer, (int)(points × scale), is the window's pixels exactly, and
// the pointer lands on the point it is over.

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>

#include "gui/platform/display_points.hpp"

namespace quorvanet::gui {
namespace {

TEST(FrameInPoints, FramebufferIsTheWindowsPixelsAtEveryScale) {
  const std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context(ImGui::CreateContext(),
                                                                       &ImGui::DestroyContext);
  ImGuiIO& io = ImGui::GetIO();
  for (const float scale : {1.0F, 1.25F, 1.5F, 1.75F, 2.0F, 2.25F, 3.0F}) {
    for (int pixels = 400; pixels <= 4000; ++pixels) {
      io.DisplaySize = {static_cast<float>(pixels), static_cast<float>(pixels + 1)};
      io.MousePos = {static_cast<float>(pixels) / 2, 30};
      frame_in_points(io, scale);
      ASSERT_EQ(static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x), pixels)
          << "scale " << scale;
      ASSERT_EQ(static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y), pixels + 1)
          << "scale " << scale;
      ASSERT_FLOAT_EQ(io.MousePos.x, static_cast<float>(pixels) / 2 / scale);
    }
  }
}

}  // namespace
}  // namespace quorvanet::gui
