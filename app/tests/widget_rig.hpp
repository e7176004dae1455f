#pragma once

// Headless frames for widget tests, in the client's style: the built-in images
// behind fake textures, the
// pointer driven by hand, and every vertex of the frame read back with the texture
// it samples (a glyph samples the font atlas away from its white pixel).

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "gui/platform/image_cache.hpp"
#include "gui/platform/paint.hpp"
#include "gui/theme/apply_theme.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/builtin_images.hpp"
#include "tests/headless_frame.hpp"

namespace quorvanet::gui::test {

struct DrawnVertex {
  ImVec2 pos;
  ImU32 col;
  bool glyph = false;
  bool image = false;  // one of the built-in images
  int list = 0;        // its draw list's place in the frame's order of drawing
};

class FakeTextures final : public TextureStore {
 public:
  ImTextureID create(const RgbaImage&) override {
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(0x1000 + ++made_));
  }
  void destroy(ImTextureID) override {}

 private:
  int made_ = 0;
};

class WidgetRig {
 public:
  WidgetRig() : cache_(std::make_unique<FakeTextures>(), builtin_image) {
    set_image_cache(&cache_);
    apply_theme(ImGui::GetStyle());
    // Thin strokes as plain triangles, so that only glyphs sample the atlas.
    ImGui::GetStyle().AntiAliasedLinesUseTex = false;
  }
  ~WidgetRig() { set_image_cache(nullptr); }
  WidgetRig(const WidgetRig&) = delete;
  WidgetRig& operator=(const WidgetRig&) = delete;

  void frame(const std::function<void()>& draw) {
    gui.frame([&](ImDrawList&) { draw(); });
  }

  // The pointer moves to `at`, presses and releases, one frame each; `draw` runs in
  // all three, and the last one reports the click.
  template <typename Draw>
  void click(ImVec2 at, const Draw& draw) {
    HeadlessFrame::pointer(at, false);
    frame(draw);
    HeadlessFrame::pointer(at, true);
    frame(draw);
    HeadlessFrame::pointer(at, false);
    frame(draw);
  }

  // Every vertex the last frame drew, in every window, each once.
  static std::vector<DrawnVertex> drawn() {
    std::vector<DrawnVertex> out;
    const ImDrawData* data = ImGui::GetDrawData();
    const ImTextureID font = ImGui::GetIO().Fonts->TexID;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList& list = *data->CmdLists[l];
      std::set<unsigned> seen;
      for (const ImDrawCmd& cmd : list.CmdBuffer) {
        for (unsigned e = 0; e < cmd.ElemCount; ++e) {
          const unsigned index = cmd.VtxOffset + list.IdxBuffer[cmd.IdxOffset + e];
          if (!seen.insert(index).second) {
            continue;
          }
          const ImDrawVert& v = list.VtxBuffer[static_cast<int>(index)];
          const bool on_font = cmd.TextureId == font;
          out.push_back(
              {v.pos, v.col, on_font && (v.uv.x != white.x || v.uv.y != white.y), !on_font});
        }
      }
    }
    return out;
  }

  static int count(const std::vector<DrawnVertex>& vertices,
                   const std::function<bool(const DrawnVertex&)>& which) {
    int n = 0;
    for (const DrawnVertex& v : vertices) {
      n += which(v) ? 1 : 0;
    }
    return n;
  }

  // The box around the vertices that pass `which`.
  static Rect bounds(const std::vector<DrawnVertex>& vertices,
                     const std::function<bool(const DrawnVertex&)>& which) {
    Rect box{{1e9F, 1e9F}, {-1e9F, -1e9F}};
    for (const DrawnVertex& v : vertices) {
      if (which(v)) {
        box.min = {std::min(box.min.x, v.pos.x), std::min(box.min.y, v.pos.y)};
        box.max = {std::max(box.max.x, v.pos.x), std::max(box.max.y, v.pos.y)};
      }
    }
    return box;
  }

  HeadlessFrame gui;

 private:
  ImageCache cache_;
};

inline auto coloured(Color c) {
  return [col = to_imgui(c)](const DrawnVertex& v) { return v.col == col; };
}
inline auto glyph_in(Color c) {
  return [col = to_imgui(c)](const DrawnVertex& v) { return v.glyph && v.col == col; };
}
inline auto image_in(Color c) {
  return [col = to_imgui(c)](const DrawnVertex& v) { return v.image && v.col == col; };
}

}  // namespace quorvanet::gui::test
