/*
 * Keeps a queue of timed messages and draws them as a stack of centred boxes. App::push_toast
 * stamps each with the App's clock and appends it, so the queue runs from oldest to newest;
 * draw_toasts drops the expired ones, then walks it backwards from the bottom up. Opacity is
 * worked out from the age in each frame, so no fade state is stored.
 */
#include "gui/shell/toasts.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ranges>
#include <utility>

#include "gui/shell/app.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/text_draw.hpp"
#include "gui/text/text_layout.hpp"

namespace quorvanet::gui {

namespace {

using Seconds = std::chrono::duration<float>;

constexpr std::size_t toast_limit = 3;
constexpr float fade_in = 0.15F;
constexpr float fade_out_from = 3.1F;
constexpr float fade_out = 0.4F;
constexpr float max_wrap = 460;
constexpr float side_margin = 80;
constexpr float padding_x = 16;
constexpr float padding_y = 10;
constexpr float radius = 12;
constexpr float bottom_gap = 20;
constexpr float stack_gap = 8;
constexpr float shadow_drop = 8;
constexpr float shadow_blur = 24;
constexpr float text_size = 13;
constexpr auto redraw_interval = std::chrono::milliseconds(50);

// 0.5 gives 128; opacities out of range are clamped first, since the cast would wrap them.
std::uint8_t alpha_byte(float opacity) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(opacity, 0.0F, 1.0F) * 255));
}

// The bottom line of the newest box: above the compact tab bar when it is shown.
float first_bottom(const App& app, const FrameLayout& layout) {
  const bool tab_bar = layout.compact && app.config.token && is_tab_screen(app.screen);
  return layout.window.max.y - bottom_gap - (tab_bar ? tab_bar_height : 0);
}

}  // namespace

float toast_opacity(std::chrono::steady_clock::duration age) {
  const float t = std::max(0.0F, std::chrono::duration_cast<Seconds>(age).count());
  if (t <= fade_out_from) {
    return std::min(t / fade_in, 1.0F);
  }
  // At 3.3 s this is (3.5 - 3.3) / 0.4 = 0.5. It starts from 1 because fade_out_from + fade_out
  // equals toast_life; with a longer fade_out alone the opacity would jump down at 3.1 s.
  return std::clamp((toast_life.count() / 1000.0F - t) / fade_out, 0.0F, 1.0F);
}

float toast_wrap_width(float window_width) {
  // A window 400 wide gives 320, one of 600 the full 460; below 90 the floor of 10 keeps the width
  // positive.
  return std::max(std::min(window_width - side_margin, max_wrap), 10.0F);
}

void App::toast(std::string_view text) { push_toast(std::string(text)); }

void App::push_toast(std::string text) {
  toasts.push_back({std::move(text), now()});
  // One push adds one toast, so dropping the oldest one is enough to keep the limit.
  if (toasts.size() > toast_limit) {
    toasts.erase(toasts.begin());
  }
}

void draw_toasts(App& app, WindowControl& window, const FrameLayout& layout) {
  const Instant now = app.now();
  std::erase_if(app.toasts, [&](const Toast& t) { return now - t.created >= toast_life; });
  if (app.toasts.empty()) {
    return;
  }
  auto& list = *ImGui::GetForegroundDrawList();
  const float wrap = toast_wrap_width(layout.window.width());
  const float center_x = layout.window.center().x;
  float bottom = first_bottom(app, layout);
  for (const Toast& toast : std::views::reverse(app.toasts)) {
    const float a = toast_opacity(now - toast.created);
    const TextSpec spec{toast.text,
                        family_of(Weight::SemiBold),
                        text_size * UI_SCALE,
                        Color::from_straight(255, 255, 255, alpha_byte(a)),
                        wrap,
                        std::nullopt,
                        0,
                        false,
                        TextAlign::Center};
    const TextLayout text = spec.layout_job();
    const float width = text.size.x + 2 * padding_x;
    const float height = text.size.y + 2 * padding_y;
    const Rect box{{center_x - width / 2, bottom - height}, {center_x + width / 2, bottom}};
    fill_rect(list, box.translated({0, shadow_drop}),
              Color::from_straight(0, 0, 0, alpha_byte(a * 60 / 255)), CornerRadii::all(radius),
              shadow_blur);
    fill_rect(list, box, Color::from_straight(20, 20, 39, alpha_byte(a * 0.96F)),
              CornerRadii::all(radius));
    // The origin is the left end of the wrap width, not of the box, because the centred lines are
    // placed within that width.
    draw_text(list, text, {center_x - wrap / 2, box.min.y + padding_y}, spec.color);
    bottom = box.min.y - stack_gap;
  }
  // Reached only with toasts left, so these redraws stop after the last one expires.
  window.request_redraw_after(redraw_interval);
}

}  // namespace quorvanet::gui
