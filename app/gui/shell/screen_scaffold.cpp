// The frame of stacked screens: a scrolling body with an optional footer pinned below
// it. Wide, a card that floats at the top of the pane and fits its content, which
// it learns one frame late from the heights it remembers; compact, the whole area.

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>

#include "gui/shell/content.hpp"
#include "gui/shell/frame_layout.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/child_area.hpp"
#include "gui/widgets/scroll_area.hpp"
#include "gui/widgets/sense.hpp"

namespace quorvanet::gui {

namespace {

constexpr float min_body_height = 40;

// v × UI_SCALE, except at scale 1 and for hairlines of 2 points or less.
float scale_of(float v) {
  const float s = UI_SCALE;
  return s == 1 || std::abs(v) <= 2 ? v : v * s;
}

class Memory {
 public:
  Memory(std::map<std::uint32_t, float>& heights, std::string_view identity, bool compact)
      : heights_(heights), prefix_(fmt::format("{}/{}", identity, compact)) {}

  std::string key(std::string_view part) const { return fmt::format("{}/{}", prefix_, part); }

  float get(std::string_view part, float otherwise) const {
    const auto found = heights_.find(hash(part));
    return found == heights_.end() ? otherwise : found->second;
  }
  // Stores the measured height when it moved by more than half a point: the frame
  // is drawn again to fit it.
  void settle(std::string_view part, float was, float measured, WindowControl& window) {
    const float height = std::ceil(measured);
    if (std::abs(height - was) > 0.5F) {
      heights_[hash(part)] = height;
      window.request_redraw();
    }
  }

 private:
  std::uint32_t hash(std::string_view part) const { return ImHashStr(key(part).c_str()); }

  std::map<std::uint32_t, float>& heights_;
  std::string prefix_;
};

// Item spacing as the scaffold's children use it.
class ScaledSpacing {
 public:
  ScaledSpacing() {
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {scale_of(spacing.x), scale_of(spacing.y)});
  }
  ~ScaledSpacing() { ImGui::PopStyleVar(); }
  ScaledSpacing(const ScaledSpacing&) = delete;
  ScaledSpacing& operator=(const ScaledSpacing&) = delete;
};

void card_outline(const Rect& card, float radius) {
  ImDrawList& list = *ImGui::GetWindowDrawList();
  list.PushClipRect(card.min, card.max, false);
  stroke_rect_inside(list, card, current_palette().border, CornerRadii::all(radius), 1);
  list.PopClipRect();
}

}  // namespace

void screen_scaffold(App& app, WindowControl& window, const Rect& area, std::string_view identity,
                     bool compact, float max_width, const ScreenContent& of_screen) {
  const Palette& p = current_palette();
  const float s = UI_SCALE;
  Memory memory(app.remembered_heights, identity, compact);
  const bool has_footer = static_cast<bool>(of_screen.footer);
  const float footer = has_footer ? memory.get("footer", 80 * s) : 0;
  const float body = memory.get("body", area.height());

  Rect frame = area;
  float height = area.height() - footer;
  const float radius = std::round(18 * s);
  if (!compact) {
    const float width = std::min(scale_of(max_width), area.width());
    height = std::max(std::min(body, area.height() - footer), min_body_height);
    const float left = area.center().x - width / 2;
    frame = {{left, area.min.y}, {left + width, area.min.y + footer + height}};
    ImDrawList& list = *ImGui::GetWindowDrawList();
    fill_rect(list, frame.translated({0, 2}), p.shadow, CornerRadii::all(radius),
              std::floor(std::min(6 * s, 255.0F)));
    fill_rect(list, frame, p.surface, CornerRadii::all(radius));
    record_card_for_test(frame);
  }

  const Rect body_rect{frame.min, {frame.max.x, frame.min.y + height}};
  {
    const ScaledSpacing spacing;
    const ScrollArea scroll(memory.key("scroll"), body_rect);
    if (of_screen.body) {
      of_screen.body();
    }
    memory.settle("body", body, ScrollArea::content_height(), window);
    if (!compact && !has_footer) {
      card_outline(frame, radius);
    }
  }
  if (!has_footer) {
    return;
  }

  const Rect footer_rect{{frame.min.x, body_rect.max.y},
                         {frame.max.x, std::max(body_rect.max.y + footer, area.max.y)}};
  const ScaledSpacing spacing;
  const ChildArea child(memory.key("footer"), footer_rect);
  ImDrawList& list = *ImGui::GetWindowDrawList();
  if (compact) {
    // The compact footer ends at the window's bottom edge, inside its rounded corners.
    fill_rect(list, footer_rect, p.surface,
              CornerRadii::bottom(window_radius(window.maximized(), app.chrome)));
  }
  const float hairline = body_rect.max.y + 0.5F;
  draw_line(list, {footer_rect.min.x, hairline}, {footer_rect.max.x, hairline}, p.divider, 1);
  of_screen.footer();
  memory.settle("footer", footer, ImGui::GetCursorPosY(), window);
  if (!compact) {
    card_outline(frame, radius);
  }
}

}  // namespace quorvanet::gui
