#pragma once

// The client's one window: GLFW 3.3 on X11 with an OpenGL 3 context and ImGui's
// GLFW and OpenGL back ends. It draws a frame only when one is due (FramePacer):
// after input, while a key or button is held, when a redraw was asked for, or at the
// earliest requested deadline, never faster than the display's pace, and never
// while the window is minimized or unmapped; and of a frame it draws only what
// differs from the last one (FrameRenderer).

#include <imgui.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"
#include "gui/platform/font_texture.hpp"
#include "gui/platform/frame_input.hpp"
#include "gui/platform/frame_pacer.hpp"
#include "gui/platform/frame_renderer.hpp"
#include "gui/platform/redraw_handle.hpp"
#include "gui/platform/window_control.hpp"

struct GLFWwindow;

namespace quorvanet::gui {

class X11MapWatch;
class X11WindowManager;

// Fonts baked while the window opens: `start` is called with the display's scale
// before the window and its GL context are made, and `take` before the toolkit's
// context is, which is made over the atlas `take` gives (and outlives the window).
// Without them the context makes an atlas of its own.
struct StartFontHooks {
  std::function<void(float display_scale)> start;
  std::function<ImFontAtlas&()> take;
};

// Sizes in points: the window's pixels are points × its display's scale.
struct WindowSpec {
  float width = 960;
  float height = 600;
  // Screenshot mode: the window cannot be resized, and it draws while it cannot be
  // seen, since its frames go to a file.
  bool fixed_size = false;
  // PNG bytes, which outlive the window; none leaves the window manager's default
  // icon. Set once the first frame is shown: no frame draws it.
  std::span<const std::uint8_t> icon_png;
  StartFontHooks fonts;
};

struct FrameHooks {
  // Before each NewFrame; may rebuild the font atlas, whose new pixels the window
  // then uploads.
  std::function<void()> before_new_frame;
  // One frame: between NewFrame and Render.
  std::function<void(WindowControl&)> frame;
  // After `frame`: false when the frame is not to be shown (it drew something the
  // atlas did not hold yet, and asked for the next frame).
  std::function<bool()> frame_ready;
  // While the window cannot be seen and draws nothing: on every wake-up (a redraw
  // asked for, an event), and at least once a second.
  std::function<void(WindowControl&)> while_hidden;
  // After each frame that went to the window (or to a capture).
  std::function<void()> frame_shown;
};

class GlfwWindow final : public WindowControl {
 public:
  // Initialises GLFW, opens the window and sets up ImGui for it. The error is
  // GLFW's own text ("X11: The DISPLAY environment variable is missing").
  static qn::Result<std::unique_ptr<GlfwWindow>> open(const WindowSpec& spec);
  ~GlfwWindow() override;
  GlfwWindow(const GlfwWindow&) = delete;
  GlfwWindow& operator=(const GlfwWindow&) = delete;

  // For threads that want a frame; valid for the process's whole life.
  RedrawHandle redraw_handle() const { return RedrawHandle(redraw_); }

  // Draws frames until the window is closed (by a frame or the window manager).
  void run(const FrameHooks& hooks);

  // Redraw handles do nothing from now on.
  void stop_redraws();
  // Stops the redraw handles, then shuts ImGui and GLFW down.
  void terminate();

  // WindowControl
  bool maximized() const override;
  void set_maximized(bool maximized) override;
  void minimize() override;
  void close() override;
  void raise() override;
  void begin_move() override;
  void begin_resize(ResizeEdge edge) override;
  void set_cursor(PointerShape shape) override;
  void request_redraw() override;
  void request_redraw_after(std::chrono::milliseconds delay) override;
  Instant now() const override;
  void capture(std::filesystem::path path, CaptureDone done) override;

 private:
  GlfwWindow(GLFWwindow* window, bool draws_while_hidden);

  static GlfwWindow& of(GLFWwindow* window);
  void install_callbacks();
  // The display's scale, for ImGui and the drawing code; the window at `points`, and
  // its minimum, in the pixels of that scale.
  void take_scale(float scale, ImVec2 points);
  void note_input() { pacer_.input(); }
  bool held() const { return input_.buttons_held() || keys_held_ > 0; }
  // Minimized (iconified) or unmapped; never in screenshot mode.
  bool hidden();
  // Hands the pacer redraws asked for from other threads and held keys and buttons.
  void update_pacer();
  void wait_for_frame_due(bool hidden);
  void draw_frame(const FrameHooks& hooks);
  // The atlas's texture made anew from its pixels, which are freed then.
  void upload_fonts(ImFontAtlas& atlas);
  void hand_pointer_to_manager(std::optional<ResizeEdge> edge);
  // The icon, the first time the window is shown or found hidden.
  void set_icon_once();

  GLFWwindow* window_;
  bool draws_while_hidden_;
  float scale_ = 1;  // device pixels per point
  FrameRenderer renderer_;
  std::unique_ptr<X11WindowManager> manager_;
  std::unique_ptr<X11MapWatch> map_watch_;
  // Whether the window can be seen, as the X server said last, and when to ask again
  // (at once, after a notification that it changed).
  bool hidden_ = false;
  Instant recheck_hidden_at_;
  std::shared_ptr<RedrawHandle::Shared> redraw_ = std::make_shared<RedrawHandle::Shared>();
  bool terminated_ = false;
  FramePacer pacer_;
  FontTexture font_texture_;
  FrameInput input_;
  // The kept picture shows a texture's old pixels, or may be gone with a resize.
  bool draw_whole_ = false;
  bool exposed_ = false;  // the window's pixels were lost (X's exposure)
  int keys_held_ = 0;
  std::optional<PointerShape> cursor_;
  std::optional<std::pair<std::filesystem::path, CaptureDone>> capture_;
  std::span<const std::uint8_t> icon_png_;  // until it is set
};

}  // namespace quorvanet::gui
