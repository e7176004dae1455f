#pragma once

// An ImGui context without a window or renderer: the client's fonts set up and the
// atlas built on the CPU, as the tests of fonts and text need them.

#include <imgui.h>

#include "gui/fonts/fonts.hpp"

namespace quorvanet::gui::test {

class HeadlessGui {
 public:
  // Over `fonts` when given, an atlas that outlives the context: the fonts are set up
  // in it once, and what one context baked serves the next (at any display scale:
  // sizes bake in device pixels). Without, over an atlas of its own.
  explicit HeadlessGui(ImFontAtlas* fonts = nullptr) : context_(ImGui::CreateContext(fonts)) {
    ImGui::GetIO().IniFilename = nullptr;  // tests leave no imgui.ini behind
    if (fonts == nullptr || fonts != fonts_set_up_in()) {
      ImGui::GetIO().Fonts->Clear();  // what an earlier set-up left in a shared one
      setup_fonts(ImGui::GetIO());
      build_texture();
    }
    fonts_set_up_in() = fonts;
  }
  ~HeadlessGui() { ImGui::DestroyContext(context_); }
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

  // What the shell's upload does after a bake: the pixels exist on the CPU, one byte
  // each, as the window's texture takes them.
  static void build_texture() {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  }

 private:
  // The shared atlas the fonts were last set up in, if they were.
  static ImFontAtlas*& fonts_set_up_in() {
    static ImFontAtlas* atlas = nullptr;
    return atlas;
  }

  ImGuiContext* context_;
};

}  // namespace quorvanet::gui::test
