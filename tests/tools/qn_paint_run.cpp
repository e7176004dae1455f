// The painters, icons and flags in a real window, for the GUI tests' pixel probes:
//   qn-paint-run OUT.png [--theme dark] [--moving K | --at K]
// Draws one fixed scene on the canvas colour, writes its third frame to OUT.png
// and exits 0 (1 when the window or the capture fails). DISPLAY comes from the
// environment. The scene's rectangles are the test's.
// With --moving K the window draws a scene that changes from frame to frame instead
// (on a transparent canvas: rings growing under a shadow and a gradient disc, a line of text, a
// sliding square, a flag every other frame, all up to step 4; beside them a card under a ring
// that changes its colour at every step; frame k shows step k) and writes frame K; with
// --at K every frame shows step K, and frame K is written: the same picture when
// the frames between draw only what changed, and draw it right.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "entry/client.hpp"
#include "gui/components/power_button.hpp"
#include "gui/fonts/fonts.hpp"
#include "gui/platform/gl_texture_store.hpp"
#include "gui/platform/glfw_window.hpp"
#include "gui/platform/image_cache.hpp"
#include "gui/theme/apply_theme.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/builtin_images.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/painters.hpp"
#include "resources/embedded.hpp"

namespace quorvanet::resources {
std::span<const Embedded> images();
}

namespace {

using namespace quorvanet::gui;

void draw_scene(ImDrawList& list, WindowControl& window) {
  const Palette& p = current_palette();
  fill_rect(list, {{0, 0}, {400, 600}}, p.canvas);
  paint_card(list, {{20, 20}, {200, 100}}, 16);
  paint_brand_gradient(list, {{20, 120}, {228, 190}}, CornerRadii::all(18));
  icon(list, "minus", {{20, 210}, {68, 258}}, p.accent);
  flag(list, "de", {300, 240}, 96);
  fill_rect(list, {{20, 280}, {120, 340}}, Color::hex(0x80000080));
  // Below the probed part, for the eye: the ring over the gradient card's corner,
  // bars, a spinner, every icon and a few flags.
  paint_ring(list, {{20, 120}, {228, 190}}, Color::hex(0x26262626), 18, 220, 125, 40);
  paint_signal_bars(list, 2, 150, 340);
  paint_signal_bars(list, 4, 180, 340);
  paint_spinner(list, window, p.accent, 230, 330, 10, 2);
  float x = 20;
  float y = 360;
  for (const auto& file : quorvanet::resources::images()) {
    if (!file.name.starts_with("svg/") || file.name == "svg/brand-dark.svg") {
      continue;
    }
    const auto name = file.name.substr(4, file.name.size() - 8);
    icon(list, name, {{x, y}, {x + 24, y + 24}}, p.text);
    x += 32;
    if (x > 360) {
      x = 20;
      y += 32;
    }
  }
  float fx = 36;
  for (const auto code : {"us", "gb-eng", "np", "jp", "zz", "LV"}) {
    flag(list, code, {fx, 560}, 32);
    fx += 48;
  }
}

// Step `step` of the changing scene: nothing in it depends on the time.
void draw_steps(ImDrawList& list, int step) {
  const Palette& p = current_palette();
  // On the right, a card, and over it a ring that stays in place and changes its
  // colour at every step: once it has changed twice in a row, the window keeps what
  // lies under it and puts that back. The card changes its colour at step 6, and what
  // was kept no longer holds. The rest moves up to step 4.
  fill_rect(list, {{430, 70}, {610, 250}}, p.shadow_strong, CornerRadii::all(24), 30);
  fill_rect(list, {{430, 70}, {610, 250}}, step >= 6 ? p.fill_subtle : p.surface,
            CornerRadii::all(24));
  list.AddCircle({520, 160}, 60, to_imgui(times_each_channel(p.accent, 0.2F * (step % 3 + 1))), 0,
                 4);
  step = std::min(step, 4);
  const auto k = static_cast<float>(step);
  // No canvas below: over the window's transparent pixels a triangle drawn twice,
  // or not at all, shows.
  const ImVec2 centre{200, 170};
  list.AddCircle(centre, 70 + 3 * k, to_imgui(p.accent_muted), 0, 2);
  list.AddCircle(centre, 100 - 2 * k, to_imgui(times_each_channel(p.accent, 0.1F * k)), 0, 3);
  fill_rect(list, {{140, 130}, {260, 250}}, p.accent_glow_strong, CornerRadii::all(60), 40);
  paint_power_ring(
      list,
      {GradientStop{0.0F, Color::opaque(0x8B74F0)}, GradientStop{0.6F, Color::opaque(0x5B3FE4)},
       GradientStop{1.0F, Color::opaque(0x4A32C4)}},
      centre, 50);
  const std::string text = fmt::format("Step {} of the scene", step);
  list.AddText(ImGui::GetFont(), 15, {40, 360}, to_imgui(p.text), text.c_str());
  fill_rect(list, {{20 + 7 * k, 400}, {60 + 7 * k, 440}}, p.accent, CornerRadii::all(6));
  if (step % 2 == 1) {
    flag(list, "de", {300, 500}, 64);
  }
  paint_brand_gradient(list, {{20, 460}, {228, 530}}, CornerRadii::all(18));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: qn-paint-run OUT.png [--theme dark]\n");
    return 2;
  }
  const std::string out = argv[1];
  bool dark = false;
  std::optional<int> moving;
  std::optional<int> at;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--theme") {
      dark = std::string(argv[i + 1]) == "dark";
    } else if (flag == "--moving" || flag == "--at") {
      (flag == "--moving" ? moving : at) = std::atoi(argv[i + 1]);
    }
  }
  quorvanet::entry::DARK_THEME.store(dark);
  const int last = std::max({3, moving.value_or(0), at.value_or(0)});
  WindowSpec spec;
  spec.width = moving || at ? 640 : 400;
  spec.height = 600;
  spec.fixed_size = true;
  auto window = GlfwWindow::open(spec);
  if (!window) {
    fmt::print(stderr, "window: {:#}\n", window.error());
    return 1;
  }
  auto images = std::make_unique<ImageCache>(std::make_unique<GlTextureStore>(), builtin_image);
  set_image_cache(images.get());
  setup_fonts(ImGui::GetIO());
  apply_theme(ImGui::GetStyle());

  int frames = 0;
  int status = 1;
  FrameHooks hooks;
  hooks.before_new_frame = bake_queued_fonts;
  hooks.frame = [&](WindowControl& control) {
    ++frames;
    if (moving || at) {
      draw_steps(*ImGui::GetBackgroundDrawList(), moving ? frames : *at);
    } else {
      draw_scene(*ImGui::GetBackgroundDrawList(), control);
    }
    control.request_redraw();
    if (frames == last) {
      control.capture(out, [&](const qn::Result<void>& written) {
        status = written ? 0 : 1;
        control.close();
      });
    }
  };
  (*window)->run(hooks);
  set_image_cache(nullptr);
  images.reset();
  (*window)->terminate();
  // Out at once, as the client leaves: Mesa's driver state stays behind unfreed.
  std::fflush(nullptr);
  std::_Exit(status);
}
