#pragma once

// Which parts of the window a frame changes. Every triangle a frame draws is hashed,
// with its texture and the scissor it is drawn under, into each square tile of the
// framebuffer its bounds reach, in drawing order. A tile whose hash is the last
// frame's holds the same triangles in the same order from the same textures, and so
// comes out the same pixels: only the other tiles need drawing again. The textures'
// pixels are not seen here: whoever changes them asks for a whole frame (`forget`).

#include <imgui.h>

#include <cstdint>
#include <vector>

namespace quorvanet::gui {

// Device pixels from the framebuffer's top-left corner; x1 and y1 are past the end.
struct PixelRect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;

  bool empty() const { return x1 <= x0 || y1 <= y0; }
  PixelRect intersected(const PixelRect& other) const;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The framebuffer's size in device pixels, as the renderer takes it from a frame.
PixelRect framebuffer_of(const ImDrawData& data);

// The scissor the renderer sets for a command: its clip rectangle in device pixels,
// rounded exactly as ImGui's OpenGL back end rounds it. Empty when it draws nothing.
PixelRect scissor_of(const ImDrawData& data, const ImVec4& clip_rect);

// The pixels a triangle can draw (its bounds in device pixels, with a pixel more on
// every side, since a pixel is drawn when its centre is inside).
PixelRect reach_of(const ImDrawData& data, ImVec2 a, ImVec2 b, ImVec2 c);

// What a frame changes against the last one compared.
struct Damage {
  // Everything: the first frame, another framebuffer size, a forgotten frame, a frame
  // with a callback, or most of the tiles.
  bool whole = false;
  // Otherwise the changed tiles in disjoint rectangles, top to bottom, which may hold
  // a few unchanged tiles too; none when the frame draws exactly what the last one did.
  std::vector<PixelRect> rects;
  // The rectangle each tile belongs to (an index into `rects`, -1 for a tile in none),
  // row after row of `columns` tiles.
  std::vector<int> tile_rects;
  int columns = 0;

  bool none() const { return !whole && rects.empty(); }
};

class FrameDamage {
 public:
  // Side of a tile in device pixels.
  static constexpr int tile_side = 16;

  // The next frame counts as changed everywhere.
  void forget() { tiles_.clear(); }

  // Compares the frame's draws with the last ones compared, and keeps them for the
  // next comparison.
  Damage compare(const ImDrawData& data);

 private:
  // False when the frame draws through a callback, whose pixels cannot be told.
  bool hash_frame(const ImDrawData& data);
  // The rectangles of the tiles marked 0 in `tile_rects`, which it numbers.
  void join_changed_tiles(Damage& damage) const;
  // Joins two rectangles into the box around them while it adds at most a quarter of
  // their tiles and holds no tile of a third; numbers them top to bottom.
  void merge_near_rects(Damage& damage) const;

  int columns_ = 0;
  int rows_ = 0;
  PixelRect framebuffer_;
  std::vector<std::uint64_t> tiles_;        // the last frame's hashes; empty: none kept
  std::vector<std::uint64_t> hashing_;      // this frame's, swapped in once compared
  std::vector<std::uint64_t> vertex_hash_;  // one draw list's vertices, reused
};

}  // namespace quorvanet::gui
