/*
 * Draws one list row and reports its click. link_row reserves the row, paints the icon tile and
 * label, and lets paint_trailing draw the right end; that returns the x where the value text has
 * to stop. A switch's position lives in ImGui's state storage between frames, and switch_position
 * moves it by the frame time and asks for another frame while it is on its way.
 */
#include "gui/screens/account/link_row.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/screens/screen_text.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/badges.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/sense.hpp"

namespace quorvanet::gui {

namespace {

constexpr float switch_seconds = 0.16F;

// The switch's position, 0 off to 1 on, kept by the toolkit under "sw" + label.
float switch_position(WindowControl& window, std::string_view label, bool on) {
  const std::string id = "sw" + std::string(label);
  const float target = on ? 1.0F : 0.0F;
  // The target is the default for a new entry, so a switch seen for the first time starts at rest.
  // The reference holds only until another value is added to the storage.
  float& t = *ImGui::GetStateStorage()->GetFloatRef(ImGui::GetID(id.c_str()), target);
  // A full move takes 0.16 s at any frame rate: a frame of 0.016 s moves t by 0.1, ten frames in
  // all.
  const float step = ImGui::GetIO().DeltaTime / switch_seconds;
  t = on ? std::min(t + step, 1.0F) : std::max(t - step, 0.0F);
  // At either end no frame is asked for, so a resting switch causes no redraws.
  if (t > 0 && t < 1) {
    window.request_redraw();
  }
  return t;
}

void paint_switch(ImDrawList& list, const Rect& row, float t) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  const float cy = row.center().y;
  const Rect track{{row.max.x - 44 * s, cy - 13 * s}, {row.max.x, cy + 13 * s}};
  // The track changes colour at the halfway point, while the knob slides evenly.
  fill_rect(list, track, t > 0.5F ? p.accent : p.border_strong,
            CornerRadii::all(std::round(13 * s)));
  // At s = 1 the knob's centre goes from 13 to 31 within the 44 wide track; its radius of 10
  // leaves a rim of 3.
  const float x = (1 - t) * (track.min.x + 13 * s) + t * (track.max.x - 13 * s);
  fill_circle(list, {x, cy}, 10 * s, white);
}

// Paints the trailing element; returns where the value text ends.
float paint_trailing(ImDrawList& list, WindowControl& window, const Rect& row,
                     std::string_view label, const RowTrailing& trailing) {
  const float s = UI_SCALE;
  const ImVec2 end{row.max.x - 8 * s, row.center().y};
  const Rect icon_square{{end.x - 8 * s, end.y - 8 * s}, {end.x + 8 * s, end.y + 8 * s}};
  const Color faint = current_palette().text_faint;
  if (std::holds_alternative<row_trailing::Chevron>(trailing)) {
    icon(list, "chevron-right", icon_square, faint);
    // The icon begins 16 × s from the row's end, so the value stops 12 × s before it.
    return row.max.x - 28 * s;
  }
  if (const auto* named = std::get_if<row_trailing::Icon>(&trailing)) {
    icon(list, named->name, icon_square, faint);
    return row.max.x - 28 * s;
  }
  if (const auto* toggle = std::get_if<row_trailing::Switch>(&trailing)) {
    paint_switch(list, row, switch_position(window, label, toggle->on));
    // The track's 44 × s plus the same gap of 12 × s.
    return row.max.x - 56 * s;
  }
  return row.max.x;
}

}  // namespace

Response link_row(WindowControl& window, std::string_view icon_name, std::string_view label,
                  float width, std::optional<std::string_view> value, Tone tone,
                  const RowTrailing& trailing) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  // The label doubles as the widget's ID, so two rows in one ID scope need different labels.
  const Response response = sense(label, {width, 64 * s}, Sense::Click);
  if (response.hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  const Rect& r = response.rect;
  const float cy = r.center().y;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  // The half pixel puts the 1 pixel line on the middle of the row's last pixel line.
  draw_line(list, {r.min.x, r.max.y - 0.5F}, {r.max.x, r.max.y - 0.5F}, p.divider, 1);
  icon_tile({{r.min.x, cy - 18 * s}, {r.min.x + 36 * s, cy + 18 * s}}, tone, icon_name, 18 * s,
            12 * s);
  paint_text(list,
             plain_text(label, Family::Jk600, 14 * s, tone == Tone::Danger ? p.danger : p.text),
             {AnchorAlign::Start, AnchorAlign::Center}, {r.min.x + 48 * s, cy});
  const float value_end = paint_trailing(list, window, r, label, trailing);
  if (value) {
    paint_text(list, plain_text(*value, Family::Jk400, 13 * s, p.text_muted),
               {AnchorAlign::End, AnchorAlign::Center}, {value_end, cy});
  }
  // Painted last, over the row's content, which shows through at 2% strength.
  if (response.hovered) {
    fill_rect(list, {{r.min.x - 8 * s, r.min.y + 4 * s}, {r.max.x + 8 * s, r.max.y - 4 * s}},
              times_each_channel(p.text, 0.02F), CornerRadii::all(std::round(10 * s)));
  }
  return response;
}

}  // namespace quorvanet::gui
