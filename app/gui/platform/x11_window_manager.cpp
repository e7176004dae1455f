/*
 * Hands interactive moves and resizes to the window manager and sets the window's cursor, both
 * over the X connection that GLFW holds. The constructor creates the cursors and the destructor
 * frees them on that connection, so the object must be destroyed before GLFW shuts down.
 * begin_move_resize looks up the manager's support at each call, works out the start point and
 * sends one message to the root window. show_cursor keeps the last shape, so repeated calls with
 * the same one cost no X traffic.
 */
#include "gui/platform/x11_window_manager.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <cmath>

namespace quorvanet::gui {

namespace {

// The window manager's move-resize direction: edges clockwise 0 to 7, 8 a move.
constexpr long move_direction = 8;
constexpr long primary_button = 1;
constexpr long source_application = 1;

// The order must match PointerShape, whose value show_cursor uses as the index. Entries 3 to 10
// are the edges, clockwise from the top left.
constexpr std::array<unsigned int, 11> font_shapes = {
    XC_left_ptr,    XC_hand2,
    XC_xterm,       XC_top_left_corner,
    XC_top_side,    XC_top_right_corner,
    XC_right_side,  XC_bottom_right_corner,
    XC_bottom_side, XC_bottom_left_corner,
    XC_left_side,
};

}  // namespace

X11WindowManager::X11WindowManager(GLFWwindow* window)
    : display_(glfwGetX11Display()), window_(glfwGetX11Window(window)) {
  for (std::size_t i = 0; i < font_shapes.size(); ++i) {
    cursors_[i] = XCreateFontCursor(display_, font_shapes[i]);
  }
}

X11WindowManager::~X11WindowManager() {
  for (auto cursor : cursors_) {
    if (cursor != None) {
      XFreeCursor(display_, cursor);
    }
  }
}

bool X11WindowManager::supports_move_resize() const {
  const Atom supported = XInternAtom(display_, "_NET_SUPPORTED", False);
  const Atom wanted = XInternAtom(display_, "_NET_WM_MOVERESIZE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so up to 4096 atoms are read; entries past that are not seen.
  const int status = XGetWindowProperty(display_, DefaultRootWindow(display_), supported, 0, 4096,
                                        False, XA_ATOM, &type, &format, &count, &remaining, &data);
  bool found = false;
  if (status == Success && data != nullptr && type == XA_ATOM && format == 32) {
    // Xlib hands out format 32 data as an array of longs, also where a long has 64 bits, which is
    // why the cast to Atom fits.
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) {
      found = atoms[i] == wanted;
    }
  }
  if (data != nullptr) {
    XFree(data);
  }
  return found;
}

bool X11WindowManager::begin_move_resize(std::optional<ResizeEdge> edge,
                                         std::optional<ImVec2> pressed_at) {
  if (!supports_move_resize()) {
    return false;
  }
  Window root = None;
  Window child = None;
  int root_x = 0;
  int root_y = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  XQueryPointer(display_, window_, &root, &child, &root_x, &root_y, &x, &y, &mask);
  // The manager moves the window by how far the pointer goes from this point: the
  // press, not the pointer now, which a late frame finds already some way off.
  if (pressed_at) {
    // root_x - x is the window's left edge on the root, so this turns the press into root
    // coordinates. With root_x 500, x 120 and a press at 117.6, the result is 500 + 118 - 120 =
    // 498.
    root_x += static_cast<int>(std::lround(pressed_at->x)) - x;
    root_y += static_cast<int>(std::lround(pressed_at->y)) - y;
  }
  // The manager grabs the pointer itself; ours (from the button press) would stop it.
  XUngrabPointer(display_, CurrentTime);

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = XInternAtom(display_, "_NET_WM_MOVERESIZE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = root_x;
  event.xclient.data.l[1] = root_y;
  // The cast needs ResizeEdge to hold the protocol's own direction numbers.
  event.xclient.data.l[2] = edge ? static_cast<long>(*edge) : move_direction;
  event.xclient.data.l[3] = primary_button;
  event.xclient.data.l[4] = source_application;
  // With these two masks the event reaches the client that manages the root's children, the window
  // manager.
  XSendEvent(display_, DefaultRootWindow(display_), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display_);
  // True means that the request was sent, not that the manager has begun the move.
  return true;
}

void X11WindowManager::show_cursor(PointerShape shape) {
  if (shown_ == shape) {
    return;
  }
  shown_ = shape;
  XDefineCursor(display_, window_, cursors_[static_cast<std::size_t>(shape)]);
  XFlush(display_);
}

}  // namespace quorvanet::gui
