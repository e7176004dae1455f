#pragma once

// Which parts of the window a frame changes. Every triangle a frame draws is hashed,
// with its texture and the scissor it is drawn under, into each square tile of the
// framebuffer its bounds reach, in drawing order. A tile whose hash is the last
// frame's holds the same triangles in the same order from the same textures, and so
// comes out the same pixels: only the other tiles need drawing again. The textures'
// pixels are not seen here: whoever changes them asks for a whole frame (`forget`).

#include <imgui.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvanet::gui {

// Device pixels from the framebuffer's top-left corner; x1 and y1 are past the end.
struct PixelRect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;

  bool empty() const { return x1 <= x0 || y1 <= y0; }
  long area() const { return empty() ? 0 : static_cast<long>(x1 - x0) * (y1 - y0); }
  PixelRect intersected(const PixelRect& other) const;
  // The box around both; an empty one adds nothing.
  PixelRect united(const PixelRect& other) const;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The box around all of them; empty for none.
PixelRect bounds_of(std::span<const PixelRect> rects);

// The framebuffer's size in device pixels, as the renderer takes it from a frame.
PixelRect framebuffer_of(const ImDrawData& data);

// The scissor the renderer sets for a command: its clip rectangle in device pixels,
// rounded exactly as ImGui's OpenGL back end rounds it. Empty when it draws nothing.
PixelRect scissor_of(const ImDrawData& data, const ImVec4& clip_rect);

// The device pixel a vertex lies in.
struct DevicePixel {
  int x = 0;
  int y = 0;
};

// The device pixel of each of the list's vertices, in `pixels` (resized to fit).
void device_pixels_of(const ImDrawData& data, const ImDrawList& list,
                      std::vector<DevicePixel>& pixels);

// The pixels a triangle can draw, from the pixels its corners lie in: their bounds
// with a pixel more on every side, since a pixel is drawn when its centre is inside.
inline PixelRect reach_of(DevicePixel a, DevicePixel b, DevicePixel c) {
  return {std::min({a.x, b.x, c.x}) - 1, std::min({a.y, b.y, c.y}) - 1,
          std::max({a.x, b.x, c.x}) + 2, std::max({a.y, b.y, c.y}) + 2};
}

// The first triangle a frame draws that the last frame did not draw in its place: the
// one at `index` in the index buffer, under command `command` of draw list `list`.
// Everything drawn before it, the frame's unchanged start, is what the last frame drew
// before it. Past the last list when the frame draws only what the last one began with.
struct DrawSplit {
  int list = 0;
  int command = 0;
  unsigned index = 0;

  // Whether the triangle at `index` of command `command` of list `list` is drawn
  // before the split.
  bool follows(int other_list, int other_command, unsigned other_index) const {
    if (other_list != list) {
      return other_list < list;
    }
    return other_command != command ? other_command < command : other_index < index;
  }
};

// What a frame changes against the last one compared.
struct Damage {
  // Everything: the first frame, another framebuffer size, a forgotten frame, a frame
  // with a callback, or most of the tiles.
  bool whole = false;
  // Otherwise disjoint rectangles, top to bottom, outside which every pixel comes out
  // as the last frame drew it: the runs of changed tiles, each cut down to the box
  // around what changed in it, and boxes around a few of those near each other; none
  // when the frame draws exactly what the last one did.
  std::vector<PixelRect> rects;
  // The rectangle each tile's pixels are in (an index into `rects`, -1 for a tile in
  // none), row after row of `columns` tiles.
  std::vector<int> tile_rects;
  int columns = 0;

  // Where the frame's draws first differ from the last one's; only for a frame not
  // changed whole.
  DrawSplit split;

  bool none() const { return !whole && rects.empty(); }
};

// The tiles a rectangle reaches, as a rectangle of tile columns and rows.
PixelRect tiles_of(const PixelRect& rect);

// Calls `f` with the index of each tile of `tiles` (columns and rows) in a grid of
// `columns` a row.
template <typename F>
void each_tile(const PixelRect& tiles, int columns, F&& f) {
  for (int row = tiles.y0; row < tiles.y1; ++row) {
    for (int column = tiles.x0; column < tiles.x1; ++column) {
      f(static_cast<std::size_t>(row) * columns + column);
    }
  }
}

// Besides the tiles, each draw list's triangles are kept in drawing order and compared
// with the same list's in the last frame: a list that differs only in a run of
// triangles between an equal start and an equal end draws, outside the reach of that
// run's old and new triangles, the same triangles in the same order, and so the same
// pixels.
class FrameDamage {
 public:
  // Side of a tile in device pixels.
  static constexpr int tile_side = 16;

  // The next frame counts as changed everywhere.
  void forget() { tiles_.clear(); }

  // Compares the frame's draws with the last ones compared, and keeps them for the
  // next comparison.
  Damage compare(const ImDrawData& data);

  // Each tile's hash of the last compared frame's unchanged start alone, row after row:
  // a tile with the hash it had in another frame comes out of that frame's start the
  // same pixels.
  std::span<const std::uint64_t> start_tiles() const { return start_tiles_; }

 private:
  // False when the frame draws through a callback, whose pixels cannot be told.
  bool hash_frame(const ImDrawData& data);
  // The rectangles of the tiles marked 0 in `tile_rects`, which it numbers.
  void join_changed_tiles(Damage& damage) const;
  // Joins two rectangles into the box around them while it adds at most a quarter of
  // their tiles and holds no tile of a third; numbers them top to bottom.
  void merge_near_rects(Damage& damage) const;
  // Cuts each rectangle down to the triangles that changed inside it, when the frame
  // has the last one's number of lists.
  void fit_to_changed_triangles(Damage& damage) const;

  // A triangle drawn: its hash (with its command's) and the pixels it can reach, in
  // 16 bits (a framebuffer wider or taller than that is not fitted).
  struct Drawn {
    std::uint64_t hash;
    std::int16_t x0, y0, x1, y1;

    PixelRect reach() const { return {x0, y0, x1, y1}; }
  };
  static constexpr int fitted_side_limit = INT16_MAX;
  // A frame's triangles, list after list, and where each list ends.
  struct Drawing {
    std::vector<Drawn> triangles;
    std::vector<std::size_t> list_ends;

    // List `n`'s triangles; none past the frame's lists.
    std::span<const Drawn> list(std::size_t n) const;
  };

  int columns_ = 0;
  int rows_ = 0;
  PixelRect framebuffer_;
  std::vector<std::uint64_t> tiles_;        // the last frame's hashes; empty: none kept
  std::vector<std::uint64_t> hashing_;      // this frame's, swapped in once compared
  Drawing drawn_;                           // the last frame's triangles
  Drawing drawing_;                         // this frame's, swapped in with the tiles
  std::vector<std::uint64_t> start_tiles_;  // this frame's tiles at its split
  DrawSplit split_;
  std::vector<std::uint64_t> vertex_hash_;  // one draw list's vertices, reused
  std::vector<DevicePixel> vertex_pixels_;  // the same vertices' pixels
};

}  // namespace quorvanet::gui
