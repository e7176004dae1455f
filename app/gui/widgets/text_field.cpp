/*
 * Draws the field's box itself and runs a bare toolkit input inside it. text_field() reserves the
 * whole box, paints the box and icon, moves the layout cursor to the inner rectangle for the
 * input, and paints the text cursor and any multi-line hint on top. It then puts the layout cursor
 * back below the box. Small scope classes push the id, style and font for the input and undo them
 * on exit.
 */
#include "gui/widgets/text_field.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "gui/fonts/fonts.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/keyboard_focus.hpp"
#include "gui/widgets/sense.hpp"
#include "gui/widgets/text_cursor.hpp"

namespace quorvanet::gui {

namespace {

// The box is ours: ImGui's frame, padding and border stay out of it.
class FramelessInput {
 public:
  FramelessInput() {
    const Palette& p = current_palette();
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(p.text));
    // ImGui draws the hint in TextDisabled.
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, to_imgui(p.text_faint));
    // The field's own focus look stands for the toolkit's keyboard outline.
    ImGui::PushStyleColor(ImGuiCol_NavHighlight, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  }
  // The counts must match the constructor: two style variables and four colours.
  ~FramelessInput() {
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(4);
  }
  FramelessInput(const FramelessInput&) = delete;
  FramelessInput& operator=(const FramelessInput&) = delete;
};

// ImGui sizes its text by the current font's scale: the input gets the font at the
// field's size for its own scope.
class ScopedFont {
 public:
  explicit ScopedFont(const FontId& font) : font_(font.font), saved_scale_(font.font->Scale) {
    // The scale turns the font's own size into the wanted one: a font of size 28 asked for at 14
    // gets 0.5. It must be set before PushFont, which works out the current text size from it.
    font_->Scale = font.size / font_->FontSize;
    ImGui::PushFont(font_);
  }
  ~ScopedFont() {
    // Restored before PopFont, so that if the same font is also the outer one, its size is worked
    // out again from the old scale.
    font_->Scale = saved_scale_;
    ImGui::PopFont();
  }
  ScopedFont(const ScopedFont&) = delete;
  ScopedFont& operator=(const ScopedFont&) = delete;

 private:
  ImFont* font_;
  float saved_scale_;
};

// Every field uses the same input label, so the pushed id is what keeps two fields in one window
// apart.
class ScopedId {
 public:
  explicit ScopedId(std::string_view id) { ImGui::PushID(id.data(), id.data() + id.size()); }
  ~ScopedId() { ImGui::PopID(); }
  ScopedId(const ScopedId&) = delete;
  ScopedId& operator=(const ScopedId&) = delete;
};

// The toolkit shows nothing of a label from "##" on, but still hashes it into the id.
constexpr const char* input_label = "##input";

float field_height(const TextFieldSpec& spec) {
  if (spec.rows == 0) {
    return spec.height;
  }
  // One and a half font sizes per row, plus the 13 × UI_SCALE margins that text_field() leaves
  // above and below the text. With a scale of 1, three rows at size 14 give 63 + 26 = 89.
  return std::round(1.5F * spec.font_size * static_cast<float>(spec.rows) + 26 * UI_SCALE);
}

void paint_box(ImDrawList& list, const Rect& box, const TextFieldSpec& spec, bool focused) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  if (focused) {
    // The ring reaches 4 × UI_SCALE past the box on each side and is filled first, so the box is
    // painted over its middle. Its radius grows by the same amount to keep the corners parallel.
    // It lies outside the room the layout reserves.
    const Rect ring{{box.min.x - 4 * s, box.min.y - 4 * s}, {box.max.x + 4 * s, box.max.y + 4 * s}};
    fill_rect(list, ring, p.accent_tint, CornerRadii::all(std::round(spec.radius + 4 * s)));
  }
  const CornerRadii radii = CornerRadii::all(std::round(spec.radius));
  fill_rect(list, box, spec.alt_fill ? p.surface_sunken : p.surface, radii);
  // An error wins over focus for the outline, while the focus ring is still drawn around a focused
  // field in error.
  const Color outline = spec.error ? p.danger : focused ? p.accent_soft : p.border;
  stroke_rect_inside(list, box, outline, radii, 1);
}

// The left edge of the text, after the icon when there is one.
float paint_icon(ImDrawList& list, const Rect& box, const TextFieldSpec& spec) {
  const float s = UI_SCALE;
  const float left = box.min.x + spec.left_margin;
  if (!spec.icon) {
    return left;
  }
  // Boxes at least 44 × UI_SCALE high get the larger icon. It is centred on the box's height, also
  // in a multi-line field.
  const float side = box.height() >= 44 * s ? 18 * s : 16 * s;
  const float top = box.center().y - side / 2;
  icon(list, *spec.icon, {{left, top}, {left + side, top + side}}, current_palette().text_faint);
  // The gap follows the left margin but never drops below 8 × UI_SCALE. With a scale of 1, a
  // margin of 14 and an 18-wide icon, the text starts 18 + 10 + 2 = 30 after the icon's left edge;
  // a margin of 10 would make the gap 8.
  return left + side + std::max(8 * s, spec.left_margin - 4 * s) + 2;
}

}  // namespace

Response text_field(std::string_view id, std::string& text, const TextFieldSpec& spec,
                    float width) {
  const ScopedId scope(id);
  // The same label under the same id stack gives the id the input will have, so focus can be asked
  // about before the input exists this frame.
  const ImGuiID input_id = ImGui::GetID(input_label);
  // Read before the input runs, which may take or drop focus this frame.
  const bool focused = ImGui::GetActiveID() == input_id;

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const Rect box{origin, {origin.x + width, origin.y + field_height(spec)}};
  // Takes the layout room for the whole box; the input placed later covers only the inner part of
  // it.
  ImGui::Dummy({box.width(), box.height()});
  if (ItemRects& rects = item_rects_for_test(); rects.enabled) {
    rects.record(id, box);
  }
  // Where the next widget belongs. Kept because placing the input moves the cursor.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  tab_stop(input_id, box, true);

  ImDrawList& list = *ImGui::GetWindowDrawList();
  paint_box(list, box, spec, focused);
  const float text_left = paint_icon(list, box, spec);

  const Family family = spec.monospace ? Family::Mono400 : Family::Jk400;
  const FontId font = family_font(family, spec.font_size);
  const float s = UI_SCALE;
  Rect inner{{text_left, box.min.y + 13 * s}, {box.max.x - spec.left_margin, box.max.y - 13 * s}};
  // A single line gets a rectangle exactly one font size high, centred in the box: in a box from 0
  // to 44 at size 14 it runs from 15 to 29. The sides stay as computed above.
  if (spec.rows == 0) {
    const float top = round_to_pixel(box.center().y - font.size / 2);
    inner = {{text_left, top}, {inner.max.x, top + font.size}};
  }

  // Escape releases the field; the toolkit would also put back the text it had
  // when it took focus, so what was typed is kept aside and handed back.
  std::optional<std::string> typed;
  if (focused && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    typed = text;
  }

  Response response;
  response.rect = box;
  {
    const FramelessInput frameless;
    const ScopedFont scoped_font(font);
    ImGuiInputTextFlags flags = spec.password ? ImGuiInputTextFlags_Password : 0;
    // The toolkit calls the filter only for the events asked for here: each character before it
    // goes in, and each edit.
    if (spec.filter != nullptr) {
      flags |= ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackEdit;
    }
    ImGui::SetCursorScreenPos(inner.min);
    if (spec.rows == 0) {
      ImGui::SetNextItemWidth(inner.width());
      // The hint is a view that need not end in a null character, so the C string comes from a
      // copy.
      const std::string hint(spec.hint);
      response.changed =
          ImGui::InputTextWithHint(input_label, hint.c_str(), &text, flags, spec.filter);
    } else {
      response.changed = ImGui::InputTextMultiline(
          input_label, &text, {inner.width(), inner.height()}, flags, spec.filter);
    }
    // These queries refer to the last item, so they must come right after the input and before
    // anything else is placed.
    response.hovered = ImGui::IsItemHovered();
    response.clicked = ImGui::IsItemClicked();
    response.deactivated = ImGui::IsItemDeactivated();
  }
  // Puts back the text from before this frame's input. It equals what the caller already had, so
  // the frame is no change, whatever the toolkit reported for its own revert.
  if (typed) {
    text = std::move(*typed);
    response.changed = false;
  }
  paint_text_cursor({input_id, inner, font, spec.rows > 0, spec.password});
  want_text(family, font, text);
  want_text(family, font, spec.hint);
  // ImGui 1.86's multi-line input has no hint of its own.
  if (spec.rows > 0 && text.empty() && !spec.hint.empty()) {
    const TextSpec hint{std::string(spec.hint),
                        family,
                        spec.font_size,
                        current_palette().text_faint,
                        inner.width(),
                        std::nullopt,
                        0,
                        false,
                        TextAlign::Left};
    paint_text(list, hint, {AnchorAlign::Start, AnchorAlign::Start}, inner.min);
  }
  if (response.hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  }
  // Undoes the move to the inner rectangle; without it the next widget would follow the input and
  // overlap the box's lower margin.
  ImGui::SetCursorScreenPos(after);
  return response;
}

// Needs both signs in the same frame. Clicking elsewhere ends the input without Enter, and an
// Enter that only adds a line to a multi-line input leaves it active. Key repeats do not count.
bool submitted(const Response& response) {
  return response.deactivated &&
         (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
          ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
}

}  // namespace quorvanet::gui
