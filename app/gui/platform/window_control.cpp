/*
 * Picks the pointer shape that matches a window edge or corner, one shape for each of the eight.
 */
#include "gui/platform/window_control.hpp"

namespace quorvanet::gui {

PointerShape resize_cursor(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::NorthWest:
      return PointerShape::ResizeNorthWest;
    case ResizeEdge::North:
      return PointerShape::ResizeNorth;
    case ResizeEdge::NorthEast:
      return PointerShape::ResizeNorthEast;
    case ResizeEdge::East:
      return PointerShape::ResizeEast;
    case ResizeEdge::SouthEast:
      return PointerShape::ResizeSouthEast;
    case ResizeEdge::South:
      return PointerShape::ResizeSouth;
    case ResizeEdge::SouthWest:
      return PointerShape::ResizeSouthWest;
    case ResizeEdge::West:
      return PointerShape::ResizeWest;
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return PointerShape::Arrow;
}

}  // namespace quorvanet::gui
