#pragma once

// A frame's draws cut down to the rectangles a frame changed, to draw only those again
// over the last frame's pixels. For each draw list, rectangle after rectangle, each
// command keeps the triangles that can reach the rectangle, under the part of its own
// scissor inside it. Inside the rectangles every pixel gets the same triangles in the
// same order as the whole frame gives it; outside them nothing is drawn.

#include <vector>

#include "gui/platform/frame_damage.hpp"

namespace quorvanet::gui {

class DrawCut {
 public:
  // Rewrites the frame's draw lists in place (they are made anew every frame), in the
  // buffers they have. False, with the lists untouched, when a scissor cannot be set
  // exactly to a rectangle's part: the frame is then to be drawn whole.
  bool apply(ImDrawData& data, const Damage& damage);

 private:
  // A triangle of a command, for the rectangle it reaches.
  struct Piece {
    int rect;
    int command;
    unsigned first_index;
  };
  // Where a list's cut lies in the commands and indices below.
  struct ListCut {
    std::size_t first_command;
    std::size_t commands_end;
    std::size_t first_index;
    std::size_t indices_end;
  };
  // The rectangles a pixel rectangle reaches, each once: through the tiles it covers,
  // or, where it covers more tiles than there are rectangles, rectangle by rectangle.
  class RectsReached {
   public:
    RectsReached(const Damage& damage, std::vector<unsigned>& seen);
    // The box around all the rectangles: nothing outside it reaches one.
    const PixelRect& bounds() const { return bounds_; }
    template <typename F>
    void each(const PixelRect& pixels, F&& f);

   private:
    const Damage& damage_;
    PixelRect bounds_;
    std::vector<unsigned>& seen_;  // the pass that last gave each rectangle
    unsigned pass_ = 0;
  };

  bool cut_list(const ImDrawData& data, const ImDrawList& list, const Damage& damage,
                RectsReached& reached);
  // The pieces, rectangle by rectangle, each rectangle's in the order the list draws.
  void sort_pieces_by_rect(std::size_t rects);

  // Kept from frame to frame, with their room.
  std::vector<DevicePixel> vertex_pixels_;
  std::vector<Piece> pieces_;
  std::vector<Piece> sorted_;
  std::vector<std::size_t> rect_starts_;
  std::vector<ImDrawCmd> commands_;
  std::vector<ImDrawIdx> indices_;
  std::vector<ListCut> lists_;
  std::vector<unsigned> seen_;
};

}  // namespace quorvanet::gui
