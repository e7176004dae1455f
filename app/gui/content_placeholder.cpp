// Until each screen draws itself, its entry point shows the screen's name, so that
// the frame, its layouts and the router can be seen and tested on their own.

#include <imgui.h>

#include <string_view>

#include "gui/content.hpp"
#include "gui/palette.hpp"
#include "gui/widgets/scroll_area.hpp"

namespace quorvanet::gui {

namespace {

void placeholder(std::string_view name) {
  ImGui::PushStyleColor(ImGuiCol_Text,
                        ImGui::ColorConvertU32ToFloat4(to_imgui(current_palette().text_faint)));
  ImGui::TextUnformatted(name.data(), name.data() + name.size());
  ImGui::PopStyleColor();
}

}  // namespace

float login_frame(App&, WindowControl&, const Rect& card, float top_margin, float) {
  ImGui::SetCursorScreenPos({card.min.x + 24, card.min.y + top_margin});
  placeholder("login");
  return 560;
}

void sidebar(App& app, WindowControl& window, const Rect& body) {
  if (std::holds_alternative<screen::Home>(app.screen) ||
      std::holds_alternative<screen::Servers>(app.screen)) {
    const ScrollArea scroll("pane-scroll", body);
    home_wide_body(app, window, body);
    return;
  }
  ImGui::SetCursorScreenPos({body.min.x + 28, body.min.y + 28});
  route_screen(app, window, body, false);
}

void show_account_screen(App&, WindowControl&) { placeholder("Account"); }
void show_devices_screen(App&, WindowControl&) { placeholder("Devices"); }
void show_settings_screen(App&, WindowControl&) { placeholder("Settings"); }

}  // namespace quorvanet::gui
