#pragma once

// A frame's draws cut down to the rectangles a frame changed, to draw only those again
// over the last frame's pixels. For each draw list, rectangle after rectangle, each
// command keeps the triangles that can reach the rectangle, under the part of its own
// scissor inside it. Inside the rectangles every pixel gets the same triangles in the
// same order as the whole frame gives it; outside them nothing is drawn.
// The cut comes in two passes: the frame's unchanged start (the triangles before its
// split), then the rest. A rectangle whose start pixels are kept from an earlier frame
// takes them from there between the passes and draws only the rest.

#include <cstdint>
#include <span>
#include <vector>

#include "gui/platform/frame_damage.hpp"

namespace quorvanet::gui {

class DrawCut {
 public:
  // Rewrites the frame's draw lists' triangles in place (they are made anew every
  // frame), in the buffers they have. `draws_start`: for each rectangle, whether it
  // draws the frame's start (1) or has it put back (0). False, with the lists
  // untouched, when a scissor cannot be set exactly to a rectangle's part: the frame is
  // then to be drawn whole.
  bool apply(ImDrawData& data, const Damage& damage, std::span<const std::uint8_t> draws_start);
  // Gives each list the commands of one pass (the start's or the rest's), and `pass` the
  // frame with only the lists that draw in it. False when none does.
  bool show(const ImDrawData& data, bool start, ImDrawData& pass);

 private:
  // A triangle of a command, for the rectangle it reaches.
  struct Piece {
    int rect;
    int command;
    unsigned first_index;
    bool rest;  // drawn after the frame's start
  };
  // Where a list's cut lies in the commands and indices below: its start's commands,
  // then the rest's from `rest_commands`.
  struct ListCut {
    std::size_t first_command;
    std::size_t rest_commands;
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

  // `draws_start`: as apply's, or empty when no rectangle draws the start.
  bool cut_list(const ImDrawData& data, int n, const Damage& damage,
                std::span<const std::uint8_t> draws_start, RectsReached& reached);
  // The pieces, the start's before the rest's, and in each pass rectangle by
  // rectangle, each rectangle's in the order the list draws.
  void sort_pieces(std::size_t rects);

  // Kept from frame to frame, with their room.
  std::vector<DevicePixel> vertex_pixels_;
  std::vector<Piece> pieces_;
  std::vector<Piece> sorted_;
  std::vector<std::size_t> rect_starts_;
  std::vector<ImDrawCmd> commands_;
  std::vector<ImDrawIdx> indices_;
  std::vector<ListCut> lists_;
  std::vector<unsigned> seen_;
  std::vector<ImDrawList*> shown_;  // the lists of a pass
};

}  // namespace quorvanet::gui
