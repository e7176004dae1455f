#include "gui/platform/sub_buffer_copy.hpp"

#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GL/glx.h>
#include <GL/glxext.h>
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <string_view>

#include "gui/platform/frame_damage.hpp"

namespace quorvanet::gui {

namespace {

constexpr std::string_view extension = "GLX_MESA_copy_sub_buffer";

// Set by the error handler while copies are made; only the GUI thread speaks X.
bool refused = false;

int note_refusal(Display*, XErrorEvent*) {
  refused = true;
  return 0;
}

bool has_extension(Display* display) {
  const char* listed = glXQueryExtensionsString(display, DefaultScreen(display));
  for (std::string_view rest = listed != nullptr ? listed : ""; !rest.empty();) {
    const auto end = rest.find(' ');
    if (rest.substr(0, end) == extension) {
      return true;
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return false;
}

}  // namespace

std::optional<SubBufferCopy> SubBufferCopy::find(GLFWwindow* window) {
  Display* display = glfwGetX11Display();
  const GLXWindow drawable = glfwGetGLXWindow(window);
  if (display == nullptr || drawable == 0 || !has_extension(display)) {
    return std::nullopt;
  }
  const auto copy = glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA"));
  if (copy == nullptr) {
    return std::nullopt;
  }
  return SubBufferCopy(display, drawable, copy);
}

bool SubBufferCopy::copy(const PixelRect& rect, int height) const {
  auto* display = static_cast<Display*>(display_);
  const auto function = reinterpret_cast<PFNGLXCOPYSUBBUFFERMESAPROC>(copy_);
  // Xlib's own handler ends the process on an error: the copy's errors come here, by
  // the end of the sync.
  refused = false;
  const XErrorHandler previous = XSetErrorHandler(note_refusal);
  function(display, drawable_, rect.x0, height - rect.y1, rect.x1 - rect.x0, rect.y1 - rect.y0);
  XSync(display, False);
  XSetErrorHandler(previous);
  return !refused;
}

}  // namespace quorvanet::gui
