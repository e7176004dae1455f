#include "gui/platform/x11_map_watch.hpp"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>

#include <cassert>
#include <utility>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace quorvanet::gui {

namespace {

// Xlib turns each event from the wire with the converter its display keeps for the
// event's type; the watch puts its own in front of Xlib's for Map and Unmap.
using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

struct Watched {
  Display* display = nullptr;
  Window window = 0;
  bool changed = false;
  WireToEvent map = nullptr;
  WireToEvent unmap = nullptr;
};

Watched watched;

// Both notifications name the window in the same place.
Bool note(WireToEvent convert, Display* display, XEvent* event, xEvent* wire) {
  const Bool queued = convert(display, event, wire);
  if (queued && event->xmap.window == watched.window) {
    watched.changed = true;
  }
  return queued;
}

Bool on_map(Display* display, XEvent* event, xEvent* wire) {
  return note(watched.map, display, event, wire);
}

Bool on_unmap(Display* display, XEvent* event, xEvent* wire) {
  return note(watched.unmap, display, event, wire);
}

}  // namespace

X11MapWatch::X11MapWatch(GLFWwindow* window) {
  assert(watched.display == nullptr && "one watch at a time");
  watched.display = glfwGetX11Display();
  watched.window = glfwGetX11Window(window);
  watched.map = XESetWireToEvent(watched.display, MapNotify, on_map);
  watched.unmap = XESetWireToEvent(watched.display, UnmapNotify, on_unmap);
}

X11MapWatch::~X11MapWatch() {
  XESetWireToEvent(watched.display, MapNotify, watched.map);
  XESetWireToEvent(watched.display, UnmapNotify, watched.unmap);
  watched = {};
}

bool X11MapWatch::changed() { return std::exchange(watched.changed, false); }

}  // namespace quorvanet::gui
