#pragma once

// The pixels a frame's unchanged start (everything it draws before its first changed
// triangle) gives the tiles that change frame after frame, kept in a texture. While
// the connected power button's halo animates, what lies under it (the window, the
// card and what the card draws before the button) is drawn again in every changed
// tile each frame; kept, a tile whose start is the same as when it was kept has its
// start pixels copied back, exactly, and draws only the rest over them.
// A tile's start is the same when its hash of the start's triangles is (FrameDamage):
// the same triangles in the same order from a clear, so the same pixels.

#include <cstdint>
#include <span>
#include <vector>

#include "gui/platform/frame_damage.hpp"
#include "gui/platform/part_fill.hpp"

namespace quorvanet::gui {

class KeptStart {
 public:
  explicit KeptStart(PartFill& fill) : fill_(fill) {}
  KeptStart(const KeptStart&) = delete;
  KeptStart& operator=(const KeptStart&) = delete;

  // For each of the frame's rectangles, whether it draws the frame's start (1) or has
  // it put back from the kept pixels (0). A rectangle whose tiles changed in the last
  // frame too, and that draws its start, is widened to its whole tiles, to keep them.
  // `start_tiles`: each tile's hash of the frame's start; `framebuffer`: its size.
  std::span<const std::uint8_t> plan(Damage& damage, const PixelRect& framebuffer,
                                     std::span<const std::uint64_t> start_tiles);
  // Once the start is drawn: puts back the start of the rectangles that do not draw
  // it, from the pixels kept, and keeps the widened rectangles' pixels.
  void put_back_and_keep(const Damage& damage);
  // Nothing kept holds any longer: another size, a whole frame, new textures.
  void forget();

 private:
  struct Tile {
    std::uint64_t start = 0;  // the hash of the start whose pixels are kept
    bool kept = false;
    bool changed = false;  // in the last frame planned
  };
  // Makes the texture cover `keeping`, the box of this frame's rectangles to keep,
  // besides what it covers; it lets go of what it holds when it grows. False when it
  // cannot.
  bool make_room(const Damage& damage, const PixelRect& keeping);
  // Marks the tiles of the rectangles this frame keeps as kept, or not.
  void mark_kept(const Damage& damage, bool kept);
  void release();

  PartFill& fill_;
  PixelRect framebuffer_;
  int columns_ = 0;
  std::vector<Tile> tiles_;
  std::vector<std::uint8_t> draws_start_;
  std::vector<std::uint8_t> to_keep_;  // the rectangles widened to be kept
  PixelRect box_;                      // what the texture covers
  unsigned texture_ = 0;
  std::vector<PixelRect> putting_back_;  // kept with its room
  std::vector<std::uint32_t> pixels_;    // one rectangle's on its way to the texture
};

}  // namespace quorvanet::gui
