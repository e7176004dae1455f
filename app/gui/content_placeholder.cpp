// Until each screen draws itself, its entry point shows the screen's name, so that
// the frame, its layouts and the router can be seen and tested on their own.

#include <imgui.h>

#include <string_view>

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

void show_settings_screen(App&, WindowControl&) { placeholder("Settings"); }

}  // namespace quorvanet::gui
