// Text from people in any script, in the real window: a toast and a ticket message
// are read back and matched, pixel by pixel, against the coverage of the glyphs the
// client's own fonts give them, laid out here in those fonts.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "gui/fonts/fonts.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/theme/palette.hpp"
#include "tests/gui/client_window.hpp"
#include "tests/headless_gui.hpp"

namespace quorvanet::gui {
namespace {

constexpr const char* written_window_config = "token = \"tok\"\nwindow = [960.0, 600.0]\n";
constexpr const char* written = "Pixel ґ Ελληνικά 日本 😀 №5 ✓";

// How the text showed before its code points were baked in: what the probe must tell
// apart from the text.
constexpr const char* as_question_marks = "Pixel ? ???????? ?? ? ?5 ?";

// The layout of `text` once its code points are baked, as the window has it from its
// second frame on; every glyph of it a glyph of its own, none the fallback (U+FFFD,
// which the emoji becomes, is the replacement glyph every font falls back to).
TextLayout baked_layout(const std::string& text, Family family, float size) {
  const TextSpec spec{text,         family, size,  Color{},        std::nullopt,
                      std::nullopt, 0,      false, TextAlign::Left};
  spec.layout_job();
  bake_queued_fonts();
  test::HeadlessGui::build_texture();
  TextLayout layout = spec.layout_job();
  for (const auto& glyph : layout.glyphs) {
    EXPECT_TRUE(glyph.c == 0xFFFD || layout.font.font->FindGlyphNoFallback(glyph.c) != nullptr)
        << "no glyph for U+" << std::hex << int{glyph.c};
  }
  return layout;
}

// How the capture agrees with the layout's glyphs drawn at `origin` (whole pixels):
// the share of fully covered pixels showing ink, and of uncovered pixels inside the
// glyph boxes showing none, for the whole text and for its worst glyph.
struct Agreement {
  double ink = 0;
  double clear = 0;
  double worst_glyph_ink = 0;
  bool holds() const { return ink > 0.9 && clear > 0.9 && worst_glyph_ink > 0.75; }
  double score() const { return ink + clear; }
};

class InkProbe {
 public:
  InkProbe(const Image& shot, Color text, Color ground)
      : shot_(shot), text_(text), ground_(ground) {
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&atlas_, &atlas_width_, &atlas_height_);
  }

  Agreement at(const TextLayout& layout, int x, int y) const {
    const float scale = layout.font.scale();
    int ink = 0;
    int covered = 0;
    int clear = 0;
    int uncovered = 0;
    double worst = 1;
    for (const auto& placed : layout.glyphs) {
      const ImFontGlyph* glyph = layout.font.font->FindGlyph(placed.c);
      if (glyph == nullptr || placed.c == ' ') {
        continue;
      }
      const int gx = x + static_cast<int>(placed.pos.x) + static_cast<int>(glyph->X0 * scale);
      const int gy = y + static_cast<int>(placed.pos.y) + static_cast<int>(glyph->Y0 * scale);
      const int u = static_cast<int>(std::lround(glyph->U0 * atlas_width_));
      const int v = static_cast<int>(std::lround(glyph->V0 * atlas_height_));
      const int w = static_cast<int>(std::lround((glyph->U1 - glyph->U0) * atlas_width_));
      const int h = static_cast<int>(std::lround((glyph->V1 - glyph->V0) * atlas_height_));
      int glyph_ink = 0;
      int glyph_covered = 0;
      for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
          const int px = gx + i;
          const int py = gy + j;
          if (px < 0 || py < 0 || px >= shot_.width || py >= shot_.height) {
            continue;
          }
          const int coverage = atlas_[(v + j) * atlas_width_ + u + i];
          const bool seen = is_ink(shot_.at(px, py));
          if (coverage >= 230) {
            ++glyph_covered;
            glyph_ink += seen ? 1 : 0;
          } else if (coverage == 0) {
            ++uncovered;
            clear += seen ? 0 : 1;
          }
        }
      }
      covered += glyph_covered;
      ink += glyph_ink;
      if (glyph_covered > 0) {
        worst = std::min(worst, static_cast<double>(glyph_ink) / glyph_covered);
      }
    }
    return {covered > 0 ? static_cast<double>(ink) / covered : 0,
            uncovered > 0 ? static_cast<double>(clear) / uncovered : 0, worst};
  }

  // The best agreement with the text's origin anywhere in `around` ± `reach`.
  Agreement best(const TextLayout& layout, ImVec2 around, int reach) const {
    Agreement found;
    for (int dy = -reach; dy <= reach; ++dy) {
      for (int dx = -reach; dx <= reach; ++dx) {
        const Agreement a =
            at(layout, static_cast<int>(around.x) + dx, static_cast<int>(around.y) + dy);
        if (a.score() > found.score()) {
          found = a;
        }
      }
    }
    return found;
  }

 private:
  // Nearer the text's colour than the ground's.
  bool is_ink(Color c) const {
    auto distance = [c](Color to) {
      return std::abs(c.r - to.r) + std::abs(c.g - to.g) + std::abs(c.b - to.b);
    };
    return distance(text_) < distance(ground_);
  }

  const Image& shot_;
  Color text_;
  Color ground_;
  unsigned char* atlas_ = nullptr;
  int atlas_width_ = 0;
  int atlas_height_ = 0;
};

class TextAsWrittenTest : public ClientWindowTest {
 protected:
  test::HeadlessGui fonts_;
};

TEST_F(TextAsWrittenTest, AToastShowsEveryScriptAsWritten) {
  auto window = open(written_window_config);
  window->capture();
  // The newest toast is at the bottom, the older one 8 above it.
  window->toast(as_question_marks);
  window->toast(written);
  std::this_thread::sleep_for(400ms);  // past the fade-in
  const Image shot = window->capture();
  // SemiBold 13, centred 20 above the bottom, 10 of padding: the text's top lies
  // 30 + its height above the bottom, and the older toast's text 28 + one more box
  // above that.
  const TextLayout layout = baked_layout(written, Family::Jk600, 13);
  const Color box = over(Color::from_straight(20, 20, 39, 245), opaque(light_palette().surface));
  const InkProbe probe(shot, white, box);
  const float x = 480 - layout.size.x / 2;
  const float y = 600 - 30 - layout.size.y;
  const Agreement newest = probe.best(layout, {x, y}, 12);
  EXPECT_TRUE(newest.holds()) << "ink " << newest.ink << ", clear " << newest.clear
                              << ", worst glyph " << newest.worst_glyph_ink;
  const Agreement older = probe.best(layout, {x, y - 28 - layout.size.y}, 12);
  EXPECT_FALSE(older.holds()) << "the probe takes \"?\" for the text";
  EXPECT_EQ(window->close(), 0);
}

TEST_F(TextAsWrittenTest, ATicketMessageShowsEveryScriptAsWritten) {
  script_open_ticket(written);
  auto window = open(written_window_config);
  for (const char* id : {"nav/nav_support", "ticket-card"}) {
    for (int tries = 0; tries < 100 && !window->item(id); ++tries) {
      std::this_thread::sleep_for(50ms);
    }
    click(*window, id);
  }
  std::optional<Rect> row;
  for (int tries = 0; tries < 100 && !row; ++tries) {
    row = window->item("message");
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(row) << "no message drawn";
  window->capture();
  const Image shot = window->capture();
  // Regular 13.5 at the wide layout's 0.875, 14 and 11 into the bubble 26 below the row.
  const float s = 0.875F;
  const TextLayout layout = baked_layout(written, Family::Jk400, 13.5F * s);
  const Palette& p = light_palette();
  const InkProbe probe(shot, opaque(p.text_soft), opaque(p.surface_raised));
  const Agreement a = probe.best(layout, {row->min.x + 14 * s, row->min.y + 26 * s + 11 * s}, 4);
  EXPECT_TRUE(a.holds()) << "ink " << a.ink << ", clear " << a.clear << ", worst glyph "
                         << a.worst_glyph_ink;
  EXPECT_EQ(window->close(), 0);
}

}  // namespace
}  // namespace quorvanet::gui
