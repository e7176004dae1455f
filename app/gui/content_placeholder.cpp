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

float login_frame(App&, WindowControl&, const Rect& card, float top_margin, float) {
  ImGui::SetCursorScreenPos({card.min.x + 24, card.min.y + top_margin});
  placeholder("login");
  return 560;
}

void home_wide_body(App& app, WindowControl&, const Rect&) { placeholder(screen_name(app.screen)); }
void home_compact_body(App&, WindowControl&, float) { placeholder("Home"); }
void compact_server_list(App&, WindowControl&, float) { placeholder("Servers"); }
void show_devices_screen(App&, WindowControl&) { placeholder("Devices"); }

}  // namespace quorvanet::gui
