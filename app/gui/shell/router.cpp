/*
 * Chooses what to draw from the variant in app.screen. route_screen joins an identity and a
 * maximum width from route_of with the callbacks from content_of, and passes them to
 * screen_scaffold, which runs them inside its frame. show_content is a separate way in: it draws
 * at once into the current ImGui window, without a scaffold, and also handles Home and Servers. A
 * new screen must be added to route_of to compile, but the other two would quietly use their
 * fallbacks.
 */
#include <imgui.h>

#include "gui/screens/payment/payment_screen.hpp"
#include "gui/screens/redeem/redeem_screen.hpp"
#include "gui/screens/support/support_screen.hpp"
#include "gui/screens/ticket/ticket_screen.hpp"
#include "gui/shell/content.hpp"
#include "gui/shell/ui_scale.hpp"

namespace quorvanet::gui {

namespace {

constexpr float wide_scale = 0.875F;

// The scaffold builds its keys for remembered heights and scroll position from the identity, so
// screens sharing one would share those too. The width is the value before scaling.
struct Route {
  std::string_view identity;
  float width;
};

// Home and Servers are drawn outside the router.
Route route_of(const Screen& current) {
  // std::visit requires an overload for each alternative of Screen, which makes this list complete
  // at compile time.
  struct Of {
    Route operator()(const screen::Home&) const { return {"none", 560}; }
    Route operator()(const screen::Servers&) const { return {"none", 560}; }
    Route operator()(const screen::Account&) const { return {"account", 640}; }
    Route operator()(const screen::Devices&) const { return {"devices", 640}; }
    Route operator()(const screen::Settings&) const { return {"settings", 640}; }
    Route operator()(const screen::Payment&) const { return {"payment", 560}; }
    Route operator()(const screen::Redeem&) const { return {"redeem", 560}; }
    Route operator()(const screen::Support&) const { return {"support", 560}; }
    Route operator()(const screen::NewTicket&) const { return {"newticket", 560}; }
    Route operator()(const screen::Ticket&) const { return {"ticket", 560}; }
    Route operator()(const screen::Route&) const { return {"route", 560}; }
    Route operator()(const screen::Bypass&) const { return {"bypass", 560}; }
  };
  return std::visit(Of{}, current);
}

// Nothing is drawn here. The callbacks hold app and window by reference, so they must run while
// both are alive.
ScreenContent content_of(App& app, WindowControl& window) {
  if (std::holds_alternative<screen::Account>(app.screen)) {
    // The empty second callback means no footer: the scaffold tests it and gives the body the full
    // height.
    return {[&] { show_account_screen(app, window); }, {}};
  }
  if (std::holds_alternative<screen::Devices>(app.screen)) {
    return {[&] { show_devices_screen(app, window); }, {}};
  }
  if (std::holds_alternative<screen::Settings>(app.screen)) {
    return {[&] { show_settings_screen(app, window); }, {}};
  }
  // The stacked screens with a footer.
  auto framed = [&](void (*body)(App&, WindowControl&), void (*footer)(App&, WindowControl&)) {
    // body and footer are copied because they are parameters of framed, gone by the time the
    // callbacks run.
    return ScreenContent{[&app, &window, body] { body(app, window); },
                         [&app, &window, footer] { footer(app, window); }};
  };
  if (std::holds_alternative<screen::Payment>(app.screen)) {
    return framed(payment_body_frame, payment_footer_frame);
  }
  if (std::holds_alternative<screen::Redeem>(app.screen)) {
    return framed(redeem_body_frame, redeem_footer_frame);
  }
  if (std::holds_alternative<screen::Support>(app.screen)) {
    return framed(support_body_frame, support_footer_frame);
  }
  if (std::holds_alternative<screen::NewTicket>(app.screen)) {
    return framed(new_ticket_body_frame, new_ticket_footer_frame);
  }
  if (std::holds_alternative<screen::Ticket>(app.screen)) {
    return framed(ticket_thread_body, ticket_footer_frame);
  }
  if (std::holds_alternative<screen::Route>(app.screen)) {
    return framed(route_body_frame, route_footer_frame);
  }
  if (std::holds_alternative<screen::Bypass>(app.screen)) {
    return framed(bypass_body_frame, bypass_footer);
  }
  // Home and Servers end here with both callbacks empty.
  return {};
}

}  // namespace

void route_screen(App& app, WindowControl& window, const Rect& content, bool compact) {
  const Route route = route_of(app.screen);
  // Must come before the scaffold call, which reads UI_SCALE for the card width and spacing. At
  // 0.875 a card of 640 becomes 560 wide.
  ScopedUiScale scale(compact ? 1.0F : wide_scale);
  screen_scaffold(app, window, content, route.identity, compact, route.width,
                  content_of(app, window));
}

void show_content(App& app, WindowControl& window, float, float content_width) {
  // Grouping makes the drawn items start at the left margin on each new line, not just on the
  // first.
  auto framed = [](float left, float right, float top, float bottom, const auto& draw) {
    ImGui::SetCursorPos({left, top});
    ImGui::BeginGroup();
    draw();
    ImGui::EndGroup();
    // An empty item below the group makes the content height include the bottom margin.
    ImGui::Dummy({right, bottom});
  };
  if (std::holds_alternative<screen::Home>(app.screen)) {
    // The 40 is both side margins of 20: a content width of 400 leaves 360 for the body.
    framed(20, 20, 16, 20, [&] { home_compact_body(app, window, content_width - 40); });
  } else if (std::holds_alternative<screen::Servers>(app.screen)) {
    framed(20, 20, 16, 24, [&] { compact_server_list(app, window, content_width - 40); });
  } else if (std::holds_alternative<screen::Devices>(app.screen)) {
    show_devices_screen(app, window);
  } else if (std::holds_alternative<screen::Settings>(app.screen)) {
    show_settings_screen(app, window);
  } else {
    // Takes any screen not named above, not just Account.
    show_account_screen(app, window);
  }
}

}  // namespace quorvanet::gui
