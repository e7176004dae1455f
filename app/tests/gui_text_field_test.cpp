// The styled text field in headless frames: its size, icon, outline and focus
// ring, and when Enter counts as submitting it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/platform/image_cache.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/builtin_images.hpp"
#include "gui/widgets/text_field.hpp"
#include "tests/headless_frame.hpp"

namespace quorvanet::gui {
namespace {

using test::HeadlessFrame;

// Stands in for the graphics backend: it notes the width of each image uploaded and hands out
// made-up texture ids. The width is stored before the id is made, so the first id is 0x2001.
// Nothing is allocated, which is why destroy has nothing to do.
class SizeStore final : public TextureStore {
 public:
  explicit SizeStore(std::vector<int>& widths) : widths_(widths) {}
  ImTextureID create(const RgbaImage& image) override {
    widths_.push_back(image.width);
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(0x2000 + widths_.size()));
  }
  void destroy(ImTextureID) override {}

 private:
  std::vector<int>& widths_;
};

TextFieldSpec single_line(float height) {
  TextFieldSpec spec;
  spec.hint = "Email";
  spec.height = height;
  spec.radius = 12;
  spec.font_size = 15;
  spec.left_margin = 14;
  return spec;
}

class TextFieldTest : public ::testing::Test {
 protected:
  // The store keeps a reference to icon_widths, which is declared before cache_ and so outlives
  // it.
  TextFieldTest() : cache_(std::make_unique<SizeStore>(icon_widths), builtin_image) {
    set_image_cache(&cache_);
  }
  // The global pointer is cleared before cache_ is destroyed, so it never points at a dead cache.
  ~TextFieldTest() override { set_image_cache(nullptr); }

  // One frame with the field at (20, 20), 300 wide.
  Response draw(const TextFieldSpec& spec) {
    Response response;
    gui.frame([&](ImDrawList&) {
      ImGui::SetCursorScreenPos({20, 20});
      response = text_field("email", text, spec, 300);
      // Asked inside the frame, because the answer holds for the current frame only.
      submitted_ = submitted(response);
    });
    return response;
  }
  // Clicks at `at` over two frames, then one more frame with the button up.
  void click(const TextFieldSpec& spec, ImVec2 at) {
    // The first frame places the pointer with the button up, so that the press in the next frame
    // lands on a field already under it. After the release the field keeps the focus.
    HeadlessFrame::pointer(at, false);
    draw(spec);
    HeadlessFrame::pointer(at, true);
    draw(spec);
    HeadlessFrame::pointer(at, false);
    draw(spec);
  }
  bool submitted_this_frame() const { return submitted_; }

  HeadlessFrame gui;
  std::string text;
  std::vector<int> icon_widths;

 private:
  ImageCache cache_;
  bool submitted_ = false;
};

// With several rows the height comes from the rows and the font size, and spec.height (44 here) is
// not used; a single line takes spec.height as it is.
TEST_F(TextFieldTest, MultiLineHeightFollowsRowsAndFont) {
  TextFieldSpec spec = single_line(44);
  spec.rows = 3;
  spec.font_size = 14;
  const Response response = draw(spec);
  EXPECT_EQ(response.rect.height(), 89);
  EXPECT_EQ(response.rect.width(), 300);
  EXPECT_EQ(draw(single_line(50)).rect.height(), 50);
}

// The step lies exactly at a height of 44. The widths are recorded in drawing order, and the
// smaller icon is a texture of its own, not the larger one scaled down.
TEST_F(TextFieldTest, IconIs18PointsInTallFieldsAnd16InLowerOnes) {
  TextFieldSpec tall = single_line(44);
  tall.icon = "mail";
  TextFieldSpec low = single_line(43);
  low.icon = "mail";
  draw(tall);
  draw(low);
  EXPECT_EQ(icon_widths, (std::vector<int>{18, 16}));
}

TEST_F(TextFieldTest, FocusRingUnderTheBoxAndErrorOutlineWinsOverFocus) {
  const Palette& p = current_palette();
  TextFieldSpec spec = single_line(44);
  spec.error = true;
  click(spec, {100, 40});
  std::vector<ImU32> colours;
  gui.frame([&](ImDrawList& list) {
    ImGui::SetCursorScreenPos({20, 20});
    const int before = list.VtxBuffer.Size;
    text_field("email", text, spec, 300);
    for (int i = before; i < list.VtxBuffer.Size; ++i) {
      const ImU32 c = list.VtxBuffer[i].col;
      // Anti-aliased edges have vertices with zero alpha, which are skipped, and repeats in a row
      // are merged. What is left is the order in which the shapes were painted: ring, box,
      // outline.
      if ((c >> IM_COL32_A_SHIFT) != 0 && (colours.empty() || colours.back() != c)) {
        colours.push_back(c);
      }
    }
  });
  // Later shapes may add more colours, so just the first three are checked. The field has both
  // focus and an error, and its outline shows the error.
  ASSERT_GE(colours.size(), 3U);
  EXPECT_EQ(colours[0], to_imgui(p.accent_tint));
  EXPECT_EQ(colours[1], to_imgui(p.surface));
  EXPECT_EQ(colours[2], to_imgui(p.danger));
}

// Enter and a click elsewhere both deactivate the field, so deactivated alone cannot tell a submit
// from leaving it.
TEST_F(TextFieldTest, EnterSubmitsInThatFrameOnlyAndAClickAwayDoesNot) {
  const TextFieldSpec spec = single_line(44);
  click(spec, {100, 40});
  EXPECT_FALSE(submitted_this_frame());  // focused, nothing pressed

  HeadlessFrame::key(test::enter_key, true);
  const Response pressed = draw(spec);
  EXPECT_TRUE(pressed.deactivated);
  EXPECT_TRUE(submitted_this_frame());
  HeadlessFrame::key(test::enter_key, false);
  draw(spec);
  EXPECT_FALSE(submitted_this_frame());

  click(spec, {100, 40});
  // The field covers x 20 to 320 and y 20 to 64, so this point is well outside.
  HeadlessFrame::pointer({600, 400}, true);
  const Response away = draw(spec);
  EXPECT_TRUE(away.deactivated);
  EXPECT_FALSE(submitted_this_frame());
  HeadlessFrame::pointer({600, 400}, false);

  // The field lost its focus above, so it has to be clicked again before the keypad's Enter can
  // count.
  click(spec, {100, 40});
  HeadlessFrame::key(test::keypad_enter_key, true);
  draw(spec);
  EXPECT_TRUE(submitted_this_frame());
  HeadlessFrame::key(test::keypad_enter_key, false);
}

TEST_F(TextFieldTest, TypedCharactersChangeTheCallersText) {
  const TextFieldSpec spec = single_line(44);
  click(spec, {100, 40});
  // ImGui queues the characters, and the field takes them in during the next frame drawn.
  ImGui::GetIO().AddInputCharactersUTF8("a@b");
  EXPECT_TRUE(draw(spec).changed);
  EXPECT_EQ(text, "a@b");
}

}  // namespace
}  // namespace quorvanet::gui
