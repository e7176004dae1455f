// Until each screen draws itself, its entry point shows the screen's name, so that
// the frame, its layouts and the router can be seen and tested on their own.

#include <imgui.h>

#include <string_view>

#include "gui/components/connect_button.hpp"
#include "gui/content.hpp"
#include "gui/palette.hpp"

namespace quorvanet::gui {

namespace {

void placeholder(std::string_view name) {
  ImGui::PushStyleColor(ImGuiCol_Text,
                        ImGui::ColorConvertU32ToFloat4(to_imgui(current_palette().text_faint)));
  ImGui::TextUnformatted(name.data(), name.data() + name.size());
  ImGui::PopStyleColor();
}

}  // namespace

// Until the home screens come, Home shows only the connect button.
void home_wide_body(App& app, WindowControl& window, const Rect& pane) {
  if (!std::holds_alternative<screen::Home>(app.screen)) {
    placeholder(screen_name(app.screen));
    return;
  }
  const ImVec2 c = pane.center();
  connect_button(app, window, {{c.x - 94, c.y - 94}, {c.x + 94, c.y + 94}});
}

void home_compact_body(App&, WindowControl&, float) { placeholder("Home"); }
void compact_server_list(App&, WindowControl&, float) { placeholder("Servers"); }
void show_devices_screen(App&, WindowControl&) { placeholder("Devices"); }

}  // namespace quorvanet::gui
