#pragma once

// Whole ImGui frames without a window or GPU: one full-size host window, pointer
// and keys set in ImGuiIO, the draw list read back. Vertex offsets are on, as the
// GL back end sets them.

#include <imgui.h>

#include <functional>

#include "gui/platform/window_control.hpp"
#include "tests/headless_gui.hpp"

namespace quorvanet::gui::test {

inline constexpr int enter_key = 13;
inline constexpr int keypad_enter_key = 14;

class HeadlessFrame : public HeadlessGui {
 public:
  HeadlessFrame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {800, 600};
    io.DeltaTime = 1.0F / 60;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.KeyMap[ImGuiKey_Enter] = enter_key;
    io.KeyMap[ImGuiKey_KeyPadEnter] = keypad_enter_key;
  }

  // One frame: `draw` runs inside the host window and gets its draw list.
  void frame(const std::function<void(ImDrawList&)>& draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("host", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    draw(*ImGui::GetWindowDrawList());
    ImGui::End();
    ImGui::Render();
  }

  static void pointer(ImVec2 at, bool down) {
    ImGui::GetIO().MousePos = at;
    ImGui::GetIO().MouseDown[0] = down;
  }
  static void key(int index, bool down) { ImGui::GetIO().KeysDown[index] = down; }
};

// A window that only counts what a frame asks of it.
class CountingWindow final : public WindowControl {
 public:
  int redraws = 0;

  bool maximized() const override { return false; }
  void set_maximized(bool) override {}
  void minimize() override {}
  void close() override {}
  void raise() override {}
  void begin_move() override {}
  void begin_resize(ResizeEdge) override {}
  void set_cursor(PointerShape) override {}
  void request_redraw() override { ++redraws; }
  void request_redraw_after(std::chrono::milliseconds) override { ++redraws; }
  Instant now() const override { return {}; }
  void capture(std::filesystem::path, CaptureDone) override {}
};

}  // namespace quorvanet::gui::test
