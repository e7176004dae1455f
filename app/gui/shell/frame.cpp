// App::ui: the window's own chrome around the body, every frame. ImGui gives the
// pointer to the first item submitted where items overlap, and the chrome is
// last-on-top, so its hit areas are registered before anything is painted: caption
// buttons before the title bar, and the resize zones in windows of their own above
// everything.

#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <cmath>
#include <optional>

#include "gui/platform/paint.hpp"
#include "gui/shell/app.hpp"
#include "gui/shell/chrome_text.hpp"
#include "gui/shell/content.hpp"
#include "gui/shell/frame_layout.hpp"
#include "gui/shell/toasts.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/scroll_area.hpp"
#include "gui/widgets/sense.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

constexpr ImGuiWindowFlags overlay_flags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav;
// The window-sized one stays below everything (ImGui also creates such windows at the
// back); the resize zones above it must not have this flag.
constexpr ImGuiWindowFlags bottom_flags =
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollbar;
// While connected, ui() asks for another frame after this time even when there is no input.
constexpr auto connected_redraw = std::chrono::seconds(1);
constexpr Color windows_close_hover = Color::opaque(0xC42B1C);
constexpr std::array<Color, 3> macos_circles = {Color::opaque(0xFF5F57), Color::opaque(0xFEBC2E),
                                                Color::opaque(0x28C840)};
constexpr float sign_in_card_width = 440;
constexpr float sign_in_card_start_height = 560;
// In UI units of body height; sign_in_container() takes the short layout below it.
constexpr float short_body_below = 700;

// A full-size ImGui window without padding, decoration or background.
class Surface {
 public:
  // The four style variables pushed here are popped by count in the destructor, so the two numbers
  // must change together. Surfaces have to be closed in reverse order of opening, which block
  // scope ensures.
  Surface(const char* id, const Rect& rect, ImGuiWindowFlags extra = 0) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    // ImGui's default minimum window size would enlarge thin windows such as the resize zones, and
    // they would then cover the content next to them.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, {1, 1});
    ImGui::SetNextWindowPos(rect.min);
    ImGui::SetNextWindowSize({rect.width(), rect.height()});
    ImGui::Begin(id, nullptr, overlay_flags | extra);
    pixel_fringe(*ImGui::GetWindowDrawList());
  }
  ~Surface() {
    // ImGui requires End() for every Begin(), whatever Begin() returned, so the result is not
    // checked.
    ImGui::End();
    ImGui::PopStyleVar(4);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
};

// One frame's state of a hit area: `activated` holds only in the frame of the press, `active` as
// long as the button is held, and `clicked` in the frame of a release over the area.
struct Hit {
  bool hovered = false;
  bool active = false;
  bool activated = false;
  bool clicked = false;
};

Hit hit_area(const char* id, const Rect& rect) {
  ImGui::SetCursorScreenPos(rect.min);
  Hit hit;
  // InvisibleButton asserts on a zero size, so an empty rectangle still gets one unit each way.
  hit.clicked =
      ImGui::InvisibleButton(id, {std::max(rect.width(), 1.0F), std::max(rect.height(), 1.0F)});
  hit.hovered = ImGui::IsItemHovered();
  hit.active = ImGui::IsItemActive();
  hit.activated = ImGui::IsItemActivated();
  return hit;
}

// `maximized` is the state read at the start of the frame, so the middle button toggles away from
// what the user saw when clicking.
void caption_button_action(WindowControl& window, const Hit& hit, CaptionButton button,
                           bool maximized) {
  if (!hit.clicked) {
    return;
  }
  switch (button) {
    case CaptionButton::Minimize:
      window.minimize();
      break;
    case CaptionButton::Maximize:
      window.set_maximized(!maximized);
      break;
    case CaptionButton::Close:
      window.close();
      break;
  }
}

void paint_windows_caption(ImDrawList& list, const std::array<Rect, 3>& rects,
                           const std::array<Hit, 3>& hits, float radius) {
  const Palette& p = current_palette();
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const Rect& r = rects[i];
    // Indices follow the order minimize, maximize, close, as in title_bar(). Close sits in the
    // window's corner, so its hover fill takes the window's radius there; without it the fill
    // would stick out of the rounded shape.
    const bool close = i == 2;
    if (hits[i].hovered) {
      fill_rect(list, r, close ? windows_close_hover : p.fill_muted,
                close ? CornerRadii{0, radius, 0, 0} : CornerRadii{});
    }
    const Color glyph = close && hits[i].hovered ? white : p.text_secondary;
    const ImVec2 c = r.center();
    if (i == 0) {
      draw_line(list, {c.x - 5, c.y}, {c.x + 5, c.y}, glyph, 1);
    } else if (i == 1) {
      // The half units put the edges of the one-unit outline on whole pixels when the centre is
      // whole: with c.x = 100 the left stroke runs from 95 to 96.
      stroke_rect(list, {{c.x - 4.5F, c.y - 4.5F}, {c.x + 4.5F, c.y + 4.5F}}, glyph, {}, 1);
    } else {
      draw_line(list, {c.x - 5, c.y - 5}, {c.x + 5, c.y + 5}, glyph, 1);
      draw_line(list, {c.x + 5, c.y - 5}, {c.x - 5, c.y + 5}, glyph, 1);
    }
  }
}

void paint_linux_caption(ImDrawList& list, const std::array<Rect, 3>& rects,
                         const std::array<Hit, 3>& hits) {
  const Palette& p = current_palette();
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const ImVec2 c = rects[i].center();
    // The circle has a fixed radius of 12 while the hit area stays the whole rectangle, so the
    // hover colour can appear with the pointer just outside the circle.
    fill_circle(list, c, 12, hits[i].hovered ? p.divider : p.fill_muted);
    const Color glyph = p.text_secondary;
    if (i == 0) {
      draw_line(list, {c.x - 3, c.y + 2}, {c.x + 3, c.y + 2}, glyph, 1.5F);
    } else if (i == 1) {
      stroke_rect(list, {{c.x - 3, c.y - 3}, {c.x + 3, c.y + 3}}, glyph, CornerRadii::all(1), 1.5F);
    } else {
      draw_line(list, {c.x - 3, c.y - 3}, {c.x + 3, c.y + 3}, glyph, 1.5F);
      draw_line(list, {c.x + 3, c.y - 3}, {c.x - 3, c.y + 3}, glyph, 1.5F);
    }
  }
}

// Caption buttons and title bar: hits first, then the paint.
void title_bar(App& app, WindowControl& window, const FrameLayout& layout, bool maximized) {
  // Optional, but the Windows and Linux cases below dereference it unchecked: caption_buttons()
  // must return rectangles for both styles.
  const auto buttons = caption_buttons(app.chrome, layout.title_bar);
  std::array<Hit, 3> button_hits{};
  if (buttons) {
    static constexpr std::array<const char*, 3> ids = {"##minimize", "##maximize", "##close"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
      button_hits[i] = hit_area(ids[i], (*buttons)[i]);
    }
  }
  const Hit bar = hit_area("##title", layout.title_bar);
  // The double click is tested first, since its second press also makes the bar active. A move
  // starts only once the pointer has passed ImGui's drag threshold, so a plain click does not
  // begin one.
  if (bar.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    window.set_maximized(!maximized);
  } else if (bar.active && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    window.begin_move();
  }

  auto& list = *ImGui::GetWindowDrawList();
  const Palette& p = current_palette();
  fill_rect(list, layout.title_bar, p.surface, CornerRadii::top(layout.radius));
  // A line of width 1 is centred on its coordinate: for a bar ending at y = 40, 39.5 covers
  // exactly the last row, 39 to 40.
  const float bottom = layout.title_bar.max.y - 0.5F;
  draw_line(list, {layout.title_bar.min.x, bottom}, {layout.title_bar.max.x, bottom}, p.divider, 1);
  const float left = layout.title_bar.min.x;
  const float cy = layout.title_bar.center().y;
  switch (app.chrome) {
    case ChromeStyle::Windows:
      // The icon spans 16 units from left + 12 to left + 28; the title follows after a gap of 8.
      icon(list, "brand", {{left + 12, cy - 8}, {left + 28, cy + 8}}, white);
      draw_title_text(list, layout.title_bar, left + 36, p.text_tertiary);
      paint_windows_caption(list, *buttons, button_hits, layout.radius);
      break;
    case ChromeStyle::Macos:
      for (std::size_t i = 0; i < macos_circles.size(); ++i) {
        // The centres lie 20 units apart: at left + 20, + 40 and + 60.
        fill_circle(list, {left + 20 + 20 * static_cast<float>(i), cy}, 6, macos_circles[i]);
      }
      draw_title_text(list, layout.title_bar, std::nullopt, p.text_tertiary);
      break;
    case ChromeStyle::Linux:
      draw_title_text(list, layout.title_bar, std::nullopt, p.text_tertiary);
      paint_linux_caption(list, *buttons, button_hits);
      break;
  }
  for (std::size_t i = 0; buttons && i < button_hits.size(); ++i) {
    // The cast makes the index a CaptionButton, so the enum's order must match `ids`. The actions
    // come after painting, so the whole bar is drawn from one state.
    caption_button_action(window, button_hits[i], static_cast<CaptionButton>(i), maximized);
  }
}

void sign_in_container(App& app, WindowControl& window, const FrameLayout& layout) {
  auto& list = *ImGui::GetWindowDrawList();
  const Palette& p = current_palette();
  const Rect& body = layout.body;
  // The content's height is known only after login_frame() has drawn it, so the card uses the
  // height measured in the previous frame, kept in the ImGui window's storage.
  ImGuiStorage& memory = *ImGui::GetStateStorage();
  const ImGuiID remembered_id = ImGui::GetID("##sign_in_height");
  const float remembered = memory.GetFloat(remembered_id, sign_in_card_start_height);
  // The card's height in the full layout when last measured there: a window too
  // low for it takes the short layout (and the card scrolls what still overflows).
  const ImGuiID full_id = ImGui::GetID("##sign_in_full_height");
  const float full = memory.GetFloat(full_id, 0);
  // For example, a body of 720 with a full height of 680 is short, as 680 exceeds 720 - 56 = 664.
  // In the first frame `full` is 0 and only the limit of 700 decides. The compact layout ignores
  // the measured height.
  const bool is_short =
      body.height() < short_body_below || (!layout.compact && full > body.height() - 56);
  Rect card = body;
  if (layout.compact) {
    fill_rect(list, body, p.surface, CornerRadii::bottom(layout.radius));
  } else {
    fill_rect(list, body, p.canvas, CornerRadii::bottom(layout.radius));
    // In a body of 800 the first frame gives min(744, 560) = 560. If the content then reports
    // 610.4, 611 is stored and the next frame draws the card that high.
    const float height = std::min(body.height() - (is_short ? 32.0F : 56.0F), remembered);
    const ImVec2 c = body.center();
    card = {{c.x - sign_in_card_width / 2, c.y - height / 2},
            {c.x + sign_in_card_width / 2, c.y + height / 2}};
    fill_rect(list, card.translated({0, 2}), p.shadow, CornerRadii::all(18), 6);
    fill_rect(list, card, p.surface, CornerRadii::all(18));
    stroke_rect(list, card, p.border, CornerRadii::all(18), 1);
    record_card_for_test(card);
  }
  const float used = login_frame(app, window, card, is_short ? 22 : 36, is_short ? 18 : 24,
                                 layout.compact, is_short);
  if (!layout.compact) {
    const float measured = std::ceil(used);
    // The short layout's smaller height must not be stored here: it would make the full layout
    // seem to fit, and the card would switch between the two from frame to frame.
    if (!is_short) {
      memory.SetFloat(full_id, measured);
    }
    // Once the height has settled no further redraw is requested; without this test the window
    // would redraw endlessly.
    if (std::abs(measured - remembered) > 0.5F) {
      memory.SetFloat(remembered_id, measured);
      window.request_redraw();
    }
  }
}

void tab_bar(App& app, WindowControl& window, const FrameLayout& layout, const Rect& bar) {
  auto& list = *ImGui::GetWindowDrawList();
  const Palette& p = current_palette();
  fill_rect(list, bar, p.surface, CornerRadii::bottom(layout.radius));
  record_card_for_test(bar);
  draw_line(list, {bar.min.x, bar.min.y + 0.5F}, {bar.max.x, bar.min.y + 0.5F}, p.divider, 1);
  const auto rects = tab_slot_rects(bar);
  // The click is acted on after the loop, so all tabs of this frame are painted against the same
  // current screen.
  std::optional<Screen> clicked;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const TabSlot& slot = tab_slots()[i];
    // A tab stop like the sidebar's rows, so the keyboard reaches every screen here too.
    ImGui::SetCursorScreenPos(rects[i].min);
    // The id comes from the label's key, not its translation, so it stays the same when the
    // language changes.
    const Response hit = sense(fmt::format("tab/{}", slot.label_key),
                               {rects[i].width(), rects[i].height()}, Sense::Click);
    if (hit.hovered) {
      window.set_cursor(PointerShape::PointingHand);
    }
    if (hit.clicked) {
      clicked = slot.screen;
    }
    const bool selected = app.screen == slot.screen;
    const Color tint = selected ? p.accent : p.text_faint;
    const float cx = rects[i].center().x;
    // The icon fills 12 to 36 below the bar's top, and the label starts at 40.
    icon(list, slot.icon, {{cx - 12, bar.min.y + 12}, {cx + 12, bar.min.y + 36}}, tint);
    draw_tab_label(list, i18n::tr(app.lang, slot.label_key), cx, bar.min.y + 40, selected, tint);
  }
  if (clicked) {
    app.open_screen(*clicked);
  }
}

void compact_content(App& app, WindowControl& window, const FrameLayout& layout) {
  auto& list = *ImGui::GetWindowDrawList();
  const Palette& p = current_palette();
  const Rect& body = layout.body;
  // Stacked screens take the whole body, without the tab bar.
  if (!is_tab_screen(app.screen)) {
    fill_rect(list, body, p.surface, CornerRadii::bottom(layout.radius));
    route_screen(app, window, body, true);
    return;
  }
  const Rect content{body.min, {body.max.x, body.max.y - tab_bar_height}};
  fill_rect(list, content, p.surface);
  {
    // The scroll area ends with this block, so tab_bar() below is drawn outside it and does not
    // scroll along.
    const ScrollArea scroll(screen_name(app.screen), content);
    show_content(app, window, content.height(), content.width());
  }
  tab_bar(app, window, layout, {{body.min.x, body.max.y - tab_bar_height}, body.max});
}

void resize_zones_on_top(WindowControl& window, const Rect& whole) {
  // Window names ignore the id stack: one name per zone.
  static constexpr std::array<const char*, 8> names = {"##resize-nw", "##resize-n",  "##resize-ne",
                                                       "##resize-e",  "##resize-se", "##resize-s",
                                                       "##resize-sw", "##resize-w"};
  for (const auto& zone : resize_zones(whole)) {
    // The name is looked up by the edge's value, so `names` must follow the enum's order.
    const Surface surface(names[static_cast<std::size_t>(zone.edge)], zone.rect);
    const Hit hit = hit_area("##zone", zone.rect);
    // `active` keeps the resize cursor while the button is held, even after the pointer has left
    // the narrow zone.
    if (hit.hovered || hit.active) {
      window.set_cursor(resize_cursor(zone.edge));
    }
    // Only the frame of the press starts a resize; testing `active` would start it again in every
    // frame of the hold.
    if (hit.activated) {
      window.begin_resize(zone.edge);
    }
  }
}

}  // namespace

void App::ui(WindowControl& window) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const bool maximized = window.maximized();
  const FrameLayout layout = frame_layout(size, maximized, chrome);
  {
    // The root window closes with this block, so the picker, the toasts and the resize zones are
    // submitted outside it.
    const Surface root("##quorvanet", layout.window, bottom_flags);
    auto& list = *ImGui::GetWindowDrawList();
    fill_rect(list, layout.window, current_palette().surface, CornerRadii::all(layout.radius));
    title_bar(*this, window, layout, maximized);
    // The token alone decides what fills the body, so sign_out() brings back the sign-in card
    // without any further step.
    if (!config.token) {
      sign_in_container(*this, window, layout);
    } else if (!layout.compact) {
      sidebar(*this, window, layout.body, layout.radius);
    } else {
      compact_content(*this, window, layout);
    }
  }
  {
    // Confined to the block, so the picker's scale does not carry over to the toasts.
    const ScopedUiScale scale(layout.compact ? 1.0F : 0.875F);
    show_country_picker(*this, window, layout.body, layout.compact, layout.radius);
  }
  draw_toasts(*this, window, layout);
  if (layout.radius > 0) {
    // Inset by half a unit so the one-unit stroke stays fully inside the window; the radius
    // shrinks by the same half to remain concentric with the window's corner. The foreground list
    // puts the outline above all windows.
    const Rect inside{{0.5F, 0.5F}, {size.x - 0.5F, size.y - 0.5F}};
    stroke_rect(*ImGui::GetForegroundDrawList(), inside, current_palette().outline_faint,
                CornerRadii::all(layout.radius - 0.5F), 1);
  }
  // A maximized window gets no zones, so its edges belong to the content.
  if (!maximized) {
    resize_zones_on_top(window, layout.window);
  }
  if (screenshot) {
    screenshot_frame(window);
  } else {
    check_window_size(maximized, size.x, size.y);
  }
  // Asked for anew in every connected frame, so the ticking stops by itself after a disconnect.
  if (std::holds_alternative<connection::Connected>(connection)) {
    window.request_redraw_after(connected_redraw);
  }
}

}  // namespace quorvanet::gui
