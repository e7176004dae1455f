/*
 * Sets a tab's margins and calls its body inside them with the app, window, language, palette and
 * outer width.
 */
#include "gui/screens/account/tab_frame.hpp"

#include <imgui.h>

#include <cmath>

#include "gui/screens/inset_column.hpp"
#include "gui/shell/ui_scale.hpp"

namespace quorvanet::gui {

void tab_frame(App& app, WindowControl& window,
               const std::function<void(const TabFrameArgs&)>& body) {
  const float s = UI_SCALE;
  // Read before the column narrows the region, as tab_body_width subtracts the margins itself.
  const float width = ImGui::GetContentRegionAvail().x;
  const InsetColumn column(std::round(20 * s), std::round(20 * s), std::round(16 * s),
                           std::round(32 * s));
  body({app, window, width, app.lang, current_palette()});
}

// The 40 is tab_frame's left and right margin of 20 each; change them together.
float tab_body_width(const TabFrameArgs& args) { return args.width - 40 * UI_SCALE; }

}  // namespace quorvanet::gui
