#pragma once

// The large round connect button of the home screens: a plain disc while
// disconnected, a violet gradient with a spinning arc while connecting, and the
// deeper gradient with two growing halos while connected.

#include <imgui.h>

#include <array>

#include "gui/platform/paint.hpp"
#include "gui/platform/window_control.hpp"
#include "gui/shell/app_types.hpp"
#include "gui/theme/color.hpp"

namespace quorvanet::gui {

// 0 disconnected, 1 connecting, 2 connected.
int power_phase(const ConnectionState& connection);

// Paints the button into the square `rect`; phases 1 and 2 ask for the next frame
// at once. The caller senses the square under the id "power".
void power_button(ImDrawList& list, WindowControl& window, const Rect& rect, int phase,
                  bool hovered);

struct GradientStop {
  float position = 0;  // 0..1, rising from stop to stop
  Color color;
};
using PowerGradient = std::array<GradientStop, 3>;

// A disc filled with a radial gradient whose focus sits 0.4 radius above the
// centre; one mesh, with a half-point transparent fringe, computed again only when
// the inputs differ from the last call's.
void paint_power_ring(ImDrawList& list, const PowerGradient& stops, ImVec2 centre, float radius);

// The spinning arc: a quarter circle from `start_angle`, 21 points.
std::array<ImVec2, 21> power_ring_points(float start_angle, ImVec2 centre, float radius);

// A halo ring of the connected button at input time `t`: ring 1 or 2 grows and
// fades over 2.2 s, the second half a second behind.
struct PowerHalo {
  float radius = 0;
  float width = 0;
  Color color;
};
PowerHalo power_halo(int ring, float t, float button_radius);

}  // namespace quorvanet::gui
