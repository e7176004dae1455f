#pragma once

// An ImGui context without a window or renderer: the client's fonts set up and the
// atlas built on the CPU, as the tests of fonts and text need them.

#include <imgui.h>

#include "gui/fonts/fonts.hpp"

namespace quorvanet::gui::test {

class HeadlessGui {
 public:
  HeadlessGui() : context_(ImGui::CreateContext()) {
    ImGui::GetIO().IniFilename = nullptr;  // tests leave no imgui.ini behind
    setup_fonts(ImGui::GetIO());
    build_texture();
  }
  ~HeadlessGui() { ImGui::DestroyContext(context_); }
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

  // What the shell's upload does after a bake: the pixels exist on the CPU.
  static void build_texture() {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }

 private:
  ImGuiContext* context_;
};

}  // namespace quorvanet::gui::test
