#include "gui/platform/glfw_window.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "gui/platform/capture_png.hpp"
#include "gui/platform/display_points.hpp"
#include "gui/platform/paint.hpp"
#include "gui/platform/x11_map_watch.hpp"
#include "gui/platform/x11_window_manager.hpp"
#include "gui/shell/ui_scale.hpp"

namespace quorvanet::gui {

namespace {

// Points, as every size of the window.
constexpr float min_width = 400;
constexpr float min_height = 600;
constexpr const char* glsl_version = "#version 130";
// How long a hidden window sleeps at most before it handles the back end's events.
constexpr double hidden_wake_seconds = 1.0;
// How often the X server is asked whether the window can be seen, besides when a
// notification says it changed: no notification tells that an ancestor (the window
// manager's frame) was unmapped.
constexpr auto hidden_recheck = std::chrono::seconds(1);

std::string glfw_error_text() {
  const char* text = nullptr;
  glfwGetError(&text);
  return text != nullptr ? text : "unknown GLFW error";
}

void set_icon(GLFWwindow* window, std::span<const std::uint8_t> png) {
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height,
                                          &channels, 4);
  if (pixels == nullptr) {
    return;
  }
  const GLFWimage image{width, height, pixels};
  glfwSetWindowIcon(window, 1, &image);
  stbi_image_free(pixels);
}

// ImGui's wish, for frames that set no shape of their own.
PointerShape imgui_cursor() {
  switch (ImGui::GetMouseCursor()) {
    case ImGuiMouseCursor_TextInput:
      return PointerShape::Text;
    case ImGuiMouseCursor_Hand:
      return PointerShape::PointingHand;
    case ImGuiMouseCursor_ResizeNS:
      return PointerShape::ResizeNorth;
    case ImGuiMouseCursor_ResizeEW:
      return PointerShape::ResizeEast;
    case ImGuiMouseCursor_ResizeNESW:
      return PointerShape::ResizeNorthEast;
    case ImGuiMouseCursor_ResizeNWSE:
      return PointerShape::ResizeNorthWest;
    default:
      return PointerShape::Arrow;
  }
}

// The back end makes its shaders together with an RGBA copy of the whole atlas (four
// bytes a pixel, converted and uploaded), which FontTexture replaces on the first
// frame anyway. A one-pixel stand-in takes the atlas's place while they are made.
void make_device_objects() {
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas stand_in;
  stand_in.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(sizeof(unsigned int)));
  *stand_in.TexPixelsRGBA32 = 0;
  stand_in.TexWidth = 1;
  stand_in.TexHeight = 1;
  ImFontAtlas* atlas = std::exchange(io.Fonts, &stand_in);
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  io.Fonts = atlas;
}

}  // namespace

qn::Result<std::unique_ptr<GlfwWindow>> GlfwWindow::open(const WindowSpec& spec) {
  if (glfwInit() != GLFW_TRUE) {
    auto text = glfw_error_text();
    glfwTerminate();
    return qn::io_other(std::move(text));
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
  // Nothing tests depth or stencil: the driver makes and clears neither buffer.
  glfwWindowHint(GLFW_DEPTH_BITS, 0);
  glfwWindowHint(GLFW_STENCIL_BITS, 0);
  glfwWindowHint(GLFW_RESIZABLE, spec.fixed_size ? GLFW_FALSE : GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "quorvanet");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "quorvanet");
  // Made at its size in pixels: a window resized before its first frame draws that
  // frame at the old size. On X11 every monitor has the one scale Xft.dpi gives, so the
  // primary's is the window's before the window exists.
  float scale = 1;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    glfwGetMonitorContentScale(monitor, &scale, nullptr);
  }
  // Fonts bake while the driver loads and makes the context.
  if (spec.fonts.start) {
    spec.fonts.start(scale);
  }
  GLFWwindow* window =
      glfwCreateWindow(window_pixels(spec.width, scale), window_pixels(spec.height, scale),
                       "Quorvanet", nullptr, nullptr);
  if (window == nullptr) {
    auto text = glfw_error_text();
    glfwTerminate();
    return qn::io_other(std::move(text));
  }
  glfwMakeContextCurrent(window);
  // The swap waits for the display's refresh where the driver honours it; the pacer
  // keeps the same pace where it does not.
  glfwSwapInterval(1);

  std::unique_ptr<GlfwWindow> self(new GlfwWindow(window, spec.fixed_size));
  self->icon_png_ = spec.icon_png;
  // Ours first: ImGui's back end calls the callbacks it finds installed.
  self->install_callbacks();
  // A context's first program starts Mesa's shader compiler up (some 25 ms on the
  // software renderer). The renderer's own programs pay for it here, while the fonts
  // may still be baking; the toolkit's, made once they are, then takes a millisecond.
  self->renderer_.prepare();
  IMGUI_CHECKVERSION();
  // The bake ends first: ImGui counts every allocation, on any thread, in the current
  // context.
  ImGui::CreateContext(spec.fonts.take ? &spec.fonts.take() : nullptr);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;  // cursors are ours: X has diagonals
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;    // arrows, Space and Enter on items
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init(glsl_version);
  glfwGetWindowContentScale(window, &scale, nullptr);
  self->take_scale(scale, {spec.width, spec.height});
  make_device_objects();
  return self;
}

GlfwWindow::GlfwWindow(GLFWwindow* window, bool draws_while_hidden)
    : window_(window),
      draws_while_hidden_(draws_while_hidden),
      renderer_(window),
      manager_(std::make_unique<X11WindowManager>(window)),
      map_watch_(std::make_unique<X11MapWatch>(window)) {
  glfwSetWindowUserPointer(window_, this);
  int width = 0;
  int height = 0;
  glfwGetWindowSize(window_, &width, &height);
  input_.resized(width, height);
  glfwGetFramebufferSize(window_, &width, &height);
  input_.framebuffer_resized(width, height);
  input_.focused(glfwGetWindowAttrib(window_, GLFW_FOCUSED) != 0);
}

GlfwWindow::~GlfwWindow() { terminate(); }

GlfwWindow& GlfwWindow::of(GLFWwindow* window) {
  return *static_cast<GlfwWindow*>(glfwGetWindowUserPointer(window));
}

void GlfwWindow::install_callbacks() {
  glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int) {
    auto& self = of(w);
    self.input_.button(button, action == GLFW_PRESS);
    self.note_input();
  });
  glfwSetKeyCallback(window_, [](GLFWwindow* w, int, int, int action, int) {
    auto& self = of(w);
    if (action == GLFW_PRESS) {
      ++self.keys_held_;
    } else if (action == GLFW_RELEASE) {
      self.keys_held_ = std::max(0, self.keys_held_ - 1);
    }
    self.note_input();
  });
  glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int focused) {
    auto& self = of(w);
    self.input_.focused(focused != 0);
    // Releases while unfocused never arrive.
    self.keys_held_ = 0;
    self.note_input();
  });
  glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double x, double y) {
    auto& self = of(w);
    self.input_.moved(ImVec2(static_cast<float>(x), static_cast<float>(y)));
    self.note_input();
  });
  glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int entered) {
    auto& self = of(w);
    self.input_.pointer_entered(entered != 0);
    self.note_input();
  });
  glfwSetScrollCallback(window_, [](GLFWwindow* w, double, double) { of(w).note_input(); });
  glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned) { of(w).note_input(); });
  glfwSetWindowSizeCallback(window_, [](GLFWwindow* w, int width, int height) {
    auto& self = of(w);
    self.input_.resized(width, height);
    self.draw_whole_ = true;  // the driver may have made the window's buffers anew
    self.note_input();
  });
  glfwSetFramebufferSizeCallback(window_, [](GLFWwindow* w, int width, int height) {
    of(w).input_.framebuffer_resized(width, height);
  });
  glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) {
    auto& self = of(w);
    self.exposed_ = true;  // the window's pixels are gone: the picture goes to it again
    self.note_input();
  });
  glfwSetWindowMaximizeCallback(window_, [](GLFWwindow* w, int) { of(w).note_input(); });
  glfwSetWindowIconifyCallback(window_, [](GLFWwindow* w, int) {
    auto& self = of(w);
    self.recheck_hidden_at_ = {};
    self.note_input();
  });
  glfwSetWindowContentScaleCallback(window_, [](GLFWwindow* w, float scale, float) {
    auto& self = of(w);
    int width = 0;
    int height = 0;
    glfwGetWindowSize(w, &width, &height);
    self.take_scale(
        scale, {static_cast<float>(width) / self.scale_, static_cast<float>(height) / self.scale_});
    self.note_input();
  });
}

void GlfwWindow::take_scale(float scale, ImVec2 points) {
  scale_ = scale > 0 ? scale : 1;
  set_display_scale(scale_);
  curve_tolerances(ImGui::GetStyle(), scale_);
  // A maximized window keeps the size the window manager gave it.
  int width = 0;
  int height = 0;
  glfwGetWindowSize(window_, &width, &height);
  const int wanted_width = window_pixels(points.x, scale_);
  const int wanted_height = window_pixels(points.y, scale_);
  if (!maximized() && (width != wanted_width || height != wanted_height)) {
    glfwSetWindowSize(window_, wanted_width, wanted_height);
  }
  if (glfwGetWindowAttrib(window_, GLFW_RESIZABLE) != 0) {
    glfwSetWindowSizeLimits(window_, window_pixels(min_width, scale_),
                            window_pixels(min_height, scale_), GLFW_DONT_CARE, GLFW_DONT_CARE);
  }
}

bool GlfwWindow::hidden() {
  if (draws_while_hidden_) {
    return false;
  }
  const Instant at = now();
  if (map_watch_->changed() || at >= recheck_hidden_at_) {
    hidden_ = glfwGetWindowAttrib(window_, GLFW_VISIBLE) == 0 ||
              glfwGetWindowAttrib(window_, GLFW_ICONIFIED) != 0;
    recheck_hidden_at_ = at + hidden_recheck;
  }
  return hidden_;
}

void GlfwWindow::update_pacer() {
  if (redraw_->wanted.exchange(false)) {
    pacer_.redraw_at(now());
  }
  pacer_.set_held(held());
}

void GlfwWindow::wait_for_frame_due(bool hidden) {
  if (hidden) {
    glfwWaitEventsTimeout(hidden_wake_seconds);
    return;
  }
  const auto at = pacer_.next_due();
  if (!at) {
    glfwWaitEvents();
    return;
  }
  const Instant from = now();
  if (*at > from) {
    glfwWaitEventsTimeout(std::chrono::duration<double>(*at - from).count());
  } else {
    glfwPollEvents();
  }
}

void GlfwWindow::run(const FrameHooks& hooks) {
  bool hidden = this->hidden();
  while (glfwWindowShouldClose(window_) == 0) {
    update_pacer();
    wait_for_frame_due(hidden);
    if (glfwWindowShouldClose(window_) != 0) {
      break;
    }
    // Only an event (or the hidden window's wake-up) changes what the window shows.
    hidden = this->hidden();
    pacer_.set_visible(!hidden);
    update_pacer();
    if (hidden) {
      set_icon_once();
      if (hooks.while_hidden) {
        hooks.while_hidden(*this);
      }
    } else if (pacer_.due(now())) {
      draw_frame(hooks);
    }
  }
}

void GlfwWindow::draw_frame(const FrameHooks& hooks) {
  pacer_.frame_started(now());  // each frame asks again for what it still needs
  if (hooks.before_new_frame) {
    hooks.before_new_frame();
  }
  ImGui_ImplOpenGL3_NewFrame();
  // An atlas holds pixels only from a build until they are uploaded.
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  if (atlas.TexPixelsAlpha8 != nullptr || atlas.TexPixelsRGBA32 != nullptr) {
    upload_fonts(atlas);
  }
  std::optional<ImVec2> pointer;
  if (input_.reads_pointer()) {
    double x = 0;
    double y = 0;
    glfwGetCursorPos(window_, &x, &y);
    pointer = ImVec2(static_cast<float>(x), static_cast<float>(y));
  }
  input_.begin_frame(ImGui::GetIO(), glfwGetTime(), pointer);
  frame_in_points(ImGui::GetIO(), scale_);
  ImGui::NewFrame();
  pixel_fringe(*ImGui::GetForegroundDrawList());
  redraw_->wanted.store(false);
  cursor_.reset();
  hooks.frame(*this);
  manager_->show_cursor(cursor_.value_or(imgui_cursor()));
  ImGui::Render();
  if (hooks.frame_ready && !hooks.frame_ready()) {
    return;  // a capture asked for waits for the next frame shown
  }

  // A frame that changed nothing is not shown, unless the window lost its pixels or
  // a capture wants them.
  const bool changed = renderer_.draw(*ImGui::GetDrawData(), std::exchange(draw_whole_, false));
  if (!changed && !exposed_ && !capture_) {
    return;
  }
  if (auto capture = std::exchange(capture_, std::nullopt)) {
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    auto written = capture_png(capture->first, width, height);
    if (capture->second) {
      capture->second(written);
    }
  }
  renderer_.present(std::exchange(exposed_, false));
  set_icon_once();
  if (hooks.frame_shown) {
    hooks.frame_shown();
  }
}

void GlfwWindow::set_icon_once() {
  if (!icon_png_.empty()) {
    set_icon(window_, std::exchange(icon_png_, {}));
  }
}

void GlfwWindow::upload_fonts(ImFontAtlas& atlas) {
  ImGui_ImplOpenGL3_DestroyFontsTexture();  // the back end's RGBA one, when it made one
  if (!font_texture_.upload(atlas)) {
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  // Drawing needs the texture and the glyph tables only; the next build makes new
  // pixels.
  atlas.ClearTexData();
  draw_whole_ = true;
}

void GlfwWindow::stop_redraws() {
  std::scoped_lock guard(redraw_->lock);
  redraw_->alive = false;
}

void GlfwWindow::terminate() {
  if (terminated_) {
    return;
  }
  terminated_ = true;
  stop_redraws();
  font_texture_.destroy();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  manager_.reset();
  map_watch_.reset();
  glfwDestroyWindow(window_);
  glfwTerminate();
}

bool GlfwWindow::maximized() const { return glfwGetWindowAttrib(window_, GLFW_MAXIMIZED) != 0; }

void GlfwWindow::set_maximized(bool maximized) {
  if (maximized) {
    glfwMaximizeWindow(window_);
  } else {
    glfwRestoreWindow(window_);
  }
}

void GlfwWindow::minimize() { glfwIconifyWindow(window_); }

void GlfwWindow::close() { glfwSetWindowShouldClose(window_, GLFW_TRUE); }

void GlfwWindow::raise() {
  glfwShowWindow(window_);
  // A restore would also un-maximize the window.
  if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED) != 0) {
    glfwRestoreWindow(window_);
  }
  glfwFocusWindow(window_);
}

void GlfwWindow::hand_pointer_to_manager(std::optional<ResizeEdge> edge) {
  if (manager_->begin_move_resize(edge, input_.primary_pressed_at())) {
    input_.primary_taken();
  }
}

void GlfwWindow::begin_move() { hand_pointer_to_manager(std::nullopt); }

void GlfwWindow::begin_resize(ResizeEdge edge) { hand_pointer_to_manager(edge); }

void GlfwWindow::set_cursor(PointerShape shape) { cursor_ = shape; }

void GlfwWindow::request_redraw() { request_redraw_after(std::chrono::milliseconds(0)); }

void GlfwWindow::request_redraw_after(std::chrono::milliseconds delay) {
  pacer_.redraw_at(now() + delay);
}

WindowControl::Instant GlfwWindow::now() const { return std::chrono::steady_clock::now(); }

void GlfwWindow::capture(std::filesystem::path path, CaptureDone done) {
  capture_.emplace(std::move(path), std::move(done));
}

}  // namespace quorvanet::gui
