#pragma once

#include <imgui.h>

namespace quorvanet::gui {

// Hands the active palette to ImGui: its dark or light base colours, then the
// palette's text, fills, selection and separator, and the spacing and scroll bars
// of the client (every gap is placed by the drawing code).
void apply_theme(ImGuiStyle& style);

}  // namespace quorvanet::gui
