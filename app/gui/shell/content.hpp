#pragma once

// What the frame draws inside its chrome: the sign-in card's content, the wide
// layout's sidebar, the compact tab screens, and the scaffold of stacked screens.
// Each is the entry point of its own screen's drawing.

#include <functional>
#include <string_view>

#include "gui/platform/paint.hpp"
#include "gui/platform/window_control.hpp"
#include "gui/shell/app.hpp"

namespace quorvanet::gui {

// The sign-in screen in the card; the height its content used.
float login_frame(App& app, WindowControl& window, const Rect& card, float top_margin,
                  float bottom_margin, bool narrow, bool is_short);
// The wide layout: sidebar and content pane in the body, whose bottom corners are
// rounded by the window's radius.
void sidebar(App& app, WindowControl& window, const Rect& body, float window_radius);
// The wide layout's Home or Servers pane (after app.screen), inside the sidebar's
// scroll area; `pane` is the pane's visible rectangle.
void home_wide_body(App& app, WindowControl& window, const Rect& pane);
// Compact tab screens, inside their scroll area.
void home_compact_body(App& app, WindowControl& window, float content_width);
void compact_server_list(App& app, WindowControl& window, float content_width);
void show_account_screen(App& app, WindowControl& window);
void show_devices_screen(App& app, WindowControl& window);
void show_settings_screen(App& app, WindowControl& window);

// The Route and Bypass screens' body and footer, in the scaffold.
void route_body_frame(App& app, WindowControl& window);
void route_footer_frame(App& app, WindowControl& window);
void bypass_body_frame(App& app, WindowControl& window);
void bypass_footer(App& app, WindowControl& window);
// The home-country picker over the content while `picker_query` holds a text, at
// the layout's UI scale; `window_radius` rounds the content's bottom corners.
void show_country_picker(App& app, WindowControl& window, const Rect& content, bool compact,
                         float window_radius);

// A stacked screen's frame: the body scrolls and the footer (when given) stays
// below it. Wide, the screen is a card at the top of `content`, as tall as its
// body and footer were in the last frame; compact, it fills `content`.
struct ScreenContent {
  std::function<void()> body;
  std::function<void()> footer;
};
void screen_scaffold(App& app, WindowControl& window, const Rect& content,
                     std::string_view identity, bool compact, float max_width,
                     const ScreenContent& content_of_screen);

// The router of stacked screens (and in the wide layout of Account, Devices and
// Settings): the current screen at UI scale 1.0 (compact) or 0.875.
void route_screen(App& app, WindowControl& window, const Rect& content, bool compact);
// A compact tab screen, in the scroll area the frame opened for it.
void show_content(App& app, WindowControl& window, float visible_height, float content_width);

}  // namespace quorvanet::gui
