#include "gui/shell/window_runner.hpp"

#include <imgui.h>
#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <utility>

#include "base/log.hpp"
#include "entry/log_target.hpp"
#include "gui/fonts/fonts.hpp"
#include "gui/fonts/start_fonts.hpp"
#include "gui/platform/gl_texture_store.hpp"
#include "gui/platform/glfw_window.hpp"
#include "gui/platform/image_cache.hpp"
#include "gui/shell/settled_trim.hpp"
#include "gui/theme/apply_theme.hpp"
#include "gui/widgets/builtin_images.hpp"
#include "logging/file_logger.hpp"
#include "resources/embedded.hpp"

namespace quorvanet::resources {
std::span<const Embedded> window_files();
}

namespace quorvanet::gui {

namespace {

constexpr auto backend_end_wait = std::chrono::seconds(3);

// Memory freed in small blocks stays in glibc's heap, often below blocks still in
// use: its free pages go back to the system.
void return_free_heap() { malloc_trim(0); }

// What a frame shows, as far as the heap is concerned: the screen and the connection
// state (a connected home animates, and its draws keep memory of their own).
struct Shown {
  std::size_t screen;
  std::size_t connection;
  bool operator==(const Shown&) const = default;
};

Shown shown_by(const App& app) { return {app.screen.index(), app.connection.index()}; }

// The toolkit frees the draw buffers of a window that has drawn nothing for this long
// (a screen left, the closed picker; its own default is a minute), before the settled
// trim gives their pages back. A window shown again grows them anew in its first frame.
constexpr float unused_window_seconds =
    std::chrono::duration<float>(SettledTrim::settle).count() / 2;

// Fonts (baked while the window opened), the palette's visuals and how soon unused
// windows let go of their buffers, once for the window; the base look follows the
// palette, never the desktop.
void prepare_toolkit() {
  ImGui::GetIO().ConfigMemoryCompactTimer = unused_window_seconds;
  use_standard_font(ImGui::GetIO());
  apply_theme(ImGui::GetStyle());
}

// The one way out, whatever closed the window (the tray's Quit too): redraw
// requests stop first, the App takes its leave, the tray thread is joined, the back
// end gets 3 s to end, the textures go while their GL context lives, and the
// process ends at once (with no thread left running through static destructors).
[[noreturn]] void end_process(App& app, GlfwWindow& window, std::unique_ptr<ImageCache> images) {
  window.stop_redraws();
  app.on_exit();
  app.tray.reset();
  if (app.backend && !app.backend->close_and_wait(backend_end_wait)) {
    QN_WARN(entry::log_target, "back end still running after 3 s");
  }
  set_image_cache(nullptr);
  images.reset();
  window.terminate();
  logging::flush();
  std::_Exit(app.exit_status);
}

}  // namespace

qn::Result<void> run_app_window(const entry::LaunchValues& launch, AppSeams seams,
                                TestDriver driver_for_test) {
  // Blocks of a megabyte and more (atlas pixels, textures, their rebuilds) come from
  // the system and go back to it when freed. Left to itself, glibc raises this
  // threshold to the size of the first such block freed and keeps the later ones in
  // its heap for good.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  WindowSpec spec;
  spec.width = launch.size.width;
  spec.height = launch.size.height;
  spec.fixed_size = launch.screenshot.has_value();
  if (auto icon = resources::find(resources::window_files(), "window-icon.png")) {
    spec.icon_png = *icon;
  }
  StartFonts fonts;  // the toolkit's context is made over its atlas
  spec.fonts.start = [&fonts](float scale) { fonts.start(scale); };
  spec.fonts.take = [&fonts]() -> ImFontAtlas& { return fonts.take(); };
  auto window = QN_TRY(GlfwWindow::open(spec));
  auto images = std::make_unique<ImageCache>(std::make_unique<GlTextureStore>(), builtin_image);
  set_image_cache(images.get());
  prepare_toolkit();
  if (driver_for_test.attach) {
    driver_for_test.attach(window->redraw_handle());
  }
  App app = App::create(launch, window->redraw_handle(), std::move(seams));

  FrameHooks hooks;
  // A bake's working memory (faces, glyph bitmaps, the packer's rectangles) is freed
  // below the glyph tables that stay.
  hooks.before_new_frame = [] {
    if (bake_queued_fonts()) {
      return_free_heap();
    }
  };
  SettledTrim settled_trim(return_free_heap);
  std::optional<Shown> last_shown;  // none before the first frame, which the start trims
  hooks.frame = [&](WindowControl& control) {
    app.logic(control);
    app.ui(control);
    const Shown shown = shown_by(app);
    const bool changed = last_shown && *last_shown != shown;
    last_shown = shown;
    const auto now = control.now();
    if (auto due = settled_trim.frame(changed, now)) {
      control.request_redraw_after(std::chrono::ceil<std::chrono::milliseconds>(*due - now));
    }
    // A size drawn scaled this frame is baked before the next one.
    if (fonts_queued()) {
      control.request_redraw();
    }
    if (driver_for_test.after_frame) {
      driver_for_test.after_frame(app, control);
    }
  };
  // Such a frame drew that text scaled from another size, or without the glyph: the
  // next one is shown in its place.
  hooks.frame_ready = [] { return !fonts_queued(); };
  // The start's bake is given back once the first frame is on the screen: the
  // trim takes milliseconds, and no frame needs it.
  hooks.frame_shown = [start_bake_released = false]() mutable {
    if (!std::exchange(start_bake_released, true)) {
      return_free_heap();
    }
  };
  // Nothing is drawn, but the back end's events and the tray's commands are handled,
  // so that the window shows the current state the moment it shows again.
  hooks.while_hidden = [&](WindowControl& control) {
    app.logic(control);
    if (driver_for_test.while_hidden) {
      driver_for_test.while_hidden(app, control);
    }
  };
  window->run(hooks);
  end_process(app, *window, std::move(images));
}

}  // namespace quorvanet::gui
