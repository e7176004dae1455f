/*
 * Finds what changed between two frames by comparing hashes of their triangles, tile by tile and
 * list by list. compare drives it: hash_frame fills this frame's tile hashes and triangle record
 * and finds the split, then changed tiles are joined into rectangles, cut down to the triangles
 * that differ, and merged where a shared box costs little. Throughout, tile_rects and rects must
 * agree, so each step that moves a rectangle also renumbers its tiles. The new record is swapped
 * in last, as the baseline for the next call.
 */
#include "gui/platform/frame_damage.hpp"

#include <algorithm>
#include <bit>
#include <span>

namespace quorvanet::gui {

namespace {

constexpr std::uint64_t prime_1 = 0x9E3779B185EBCA87;
constexpr std::uint64_t prime_2 = 0xC2B2AE3D27D4EB4F;
// The hash of a tile before a triangle reaches it; a tile left bare in both frames therefore
// compares equal.
constexpr std::uint64_t empty_tile = 0x27D4EB2F165667C5;

// One round of a 64-bit multiply-rotate hash.
std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
  // The result depends on the order of the words, so the same triangles drawn in another order
  // give a tile another hash.
  return std::rotl(h ^ (word * prime_2), 31) * prime_1;
}

std::uint64_t pair(float a, float b) {
  // The bits are hashed, not the values: 0.0 and -0.0 count as different, which costs at most a
  // needless redraw.
  return std::bit_cast<std::uint32_t>(a) | std::uint64_t{std::bit_cast<std::uint32_t>(b)} << 32;
}

std::uint64_t vertex_hash(const ImDrawVert& v) {
  return mix(mix(mix(prime_1, pair(v.pos.x, v.pos.y)), pair(v.uv.x, v.uv.y)), v.col);
}

// std::floor for the framebuffer's coordinates, without a call into libm (every
// vertex of a frame takes two).
int floor_of(float x) {
  // The cast rounds towards zero, so only negative fractions need the step down: -0.5 truncates to
  // 0, which is greater, and gives -1, while 3.7 stays 3.
  const auto truncated = static_cast<int>(x);
  return static_cast<float>(truncated) > x ? truncated - 1 : truncated;
}

// Whether a frame changes so much that drawing it whole is as cheap.
bool mostly(std::size_t changed, std::size_t all) { return changed * 2 > all; }

}  // namespace

PixelRect tiles_of(const PixelRect& rect) {
  constexpr int side = FrameDamage::tile_side;
  // The end rounds up and the start down: pixels 17 to 33 reach columns 1 to 3, past the end, and
  // an end of 32 stops at 2. This holds for coordinates of zero or more.
  return {rect.x0 / side, rect.y0 / side, (rect.x1 + side - 1) / side, (rect.y1 + side - 1) / side};
}

PixelRect PixelRect::intersected(const PixelRect& other) const {
  // Rectangles that do not meet give crossed edges here, which empty() recognises; test for that
  // before using the result.
  return {std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1),
          std::min(y1, other.y1)};
}

PixelRect PixelRect::united(const PixelRect& other) const {
  // Without these tests a default rectangle, all zeros, would drag the box to the framebuffer's
  // corner.
  if (empty()) {
    return other;
  }
  if (other.empty()) {
    return *this;
  }
  return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1),
          std::max(y1, other.y1)};
}

PixelRect bounds_of(std::span<const PixelRect> rects) {
  PixelRect box;
  for (const PixelRect& rect : rects) {
    box = box.united(rect);
  }
  return box;
}

PixelRect framebuffer_of(const ImDrawData& data) {
  return {0, 0, static_cast<int>(data.DisplaySize.x * data.FramebufferScale.x),
          static_cast<int>(data.DisplaySize.y * data.FramebufferScale.y)};
}

PixelRect scissor_of(const ImDrawData& data, const ImVec4& clip_rect) {
  // The back end's own arithmetic, in floats, with its truncations: a scissor
  // computed any other way can differ from it by a pixel.
  const ImVec2 off = data.DisplayPos;
  const ImVec2 scale = data.FramebufferScale;
  const ImVec2 min((clip_rect.x - off.x) * scale.x, (clip_rect.y - off.y) * scale.y);
  const ImVec2 max((clip_rect.z - off.x) * scale.x, (clip_rect.w - off.y) * scale.y);
  if (max.x <= min.x || max.y <= min.y) {
    return {};
  }
  const int height = framebuffer_of(data).y1;
  const int x = static_cast<int>(min.x);
  // The y axis turns over here, so rounding differs from truncating the edges: with a height of
  // 100 and rows 10.4 to 20.6, this is 79.4 cut to 79 and the height 10.2 cut to 10, which gives
  // rows 11 to 21, not 10 to 20.
  const int gl_y = static_cast<int>(static_cast<float>(height) - max.y);
  const int w = static_cast<int>(max.x - min.x);
  const int h = static_cast<int>(max.y - min.y);
  return {x, height - gl_y - h, x + w, height - gl_y};
}

void device_pixels_of(const ImDrawData& data, const ImDrawList& list,
                      std::vector<DevicePixel>& pixels) {
  const ImVec2 off = data.DisplayPos;
  const ImVec2 scale = data.FramebufferScale;
  pixels.resize(static_cast<std::size_t>(list.VtxBuffer.Size));
  for (int v = 0; v < list.VtxBuffer.Size; ++v) {
    const ImVec2 pos = list.VtxBuffer[v].pos;
    pixels[v] = {floor_of((pos.x - off.x) * scale.x), floor_of((pos.y - off.y) * scale.y)};
  }
}

Damage FrameDamage::compare(const ImDrawData& data) {
  const PixelRect framebuffer = framebuffer_of(data);
  // Taken before framebuffer_ is replaced. Equal framebuffers also mean equal grids, which the
  // tile by tile comparison below relies on.
  const bool comparable = !tiles_.empty() && framebuffer == framebuffer_;
  framebuffer_ = framebuffer;
  columns_ = std::max(0, (framebuffer.x1 + tile_side - 1) / tile_side);
  rows_ = std::max(0, (framebuffer.y1 + tile_side - 1) / tile_side);
  // Hashed even when there is nothing to compare with, because this frame is the baseline for the
  // next one.
  const bool known = hash_frame(data);
  Damage damage;
  damage.columns = columns_;
  damage.split = split_;
  if (!comparable || !known) {
    damage.whole = true;
  } else {
    damage.tile_rects.assign(hashing_.size(), -1);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < hashing_.size(); ++i) {
      if (hashing_[i] != tiles_[i]) {
        // Only a mark for now: join_changed_tiles replaces it with the rectangle's number.
        damage.tile_rects[i] = 0;
        ++changed;
      }
    }
    damage.whole = mostly(changed, hashing_.size());
    if (!damage.whole && changed > 0) {
      // The order matters: fitting looks rectangles up by the numbers joining gives, and merging
      // weighs the fitted boxes.
      join_changed_tiles(damage);
      fit_to_changed_triangles(damage);
      merge_near_rects(damage);
    }
  }
  // Swapped only after the fitting, which needs both frames' triangles; the old buffers are reused
  // by the next frame.
  std::swap(tiles_, hashing_);
  std::swap(drawn_, drawing_);
  return damage;
}

std::span<const FrameDamage::Drawn> FrameDamage::Drawing::list(std::size_t n) const {
  if (n >= list_ends.size()) {
    return {};
  }
  const std::size_t begin = n == 0 ? 0 : list_ends[n - 1];
  return {triangles.data() + begin, list_ends[n] - begin};
}

bool FrameDamage::hash_frame(const ImDrawData& data) {
  bool known = true;
  hashing_.assign(static_cast<std::size_t>(columns_) * rows_, empty_tile);
  drawing_.triangles.clear();
  drawing_.list_ends.clear();
  // The split is found while hashing, each triangle against the one the last frame
  // drew in its place, and the tiles' hashes so far are then the start's.
  bool split = false;
  // Must run before the differing triangle is mixed into its tiles, or start_tiles_ would hold
  // more than the unchanged start.
  auto split_before = [&](int list, int command, unsigned index) {
    split_ = {list, command, index};
    start_tiles_ = hashing_;
    split = true;
  };
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    const std::size_t first = drawing_.triangles.size();
    const std::span<const Drawn> last = drawn_.list(static_cast<std::size_t>(n));
    vertex_hash_.resize(static_cast<std::size_t>(list.VtxBuffer.Size));
    for (int v = 0; v < list.VtxBuffer.Size; ++v) {
      vertex_hash_[v] = vertex_hash(list.VtxBuffer[v]);
    }
    device_pixels_of(data, list, vertex_pixels_);
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback != nullptr) {
        known = false;  // what a callback draws is not seen here
        continue;
      }
      // Clipping to the framebuffer keeps the tile loops inside the grid, and keeps the
      // coordinates from being negative, so that packing two into one word below does not spill
      // the sign over the other.
      const PixelRect scissor = scissor_of(data, cmd.ClipRect).intersected(framebuffer_);
      if (scissor.empty()) {
        continue;
      }
      const auto texture = reinterpret_cast<std::uintptr_t>(cmd.GetTexID());
      const std::uint64_t command =
          mix(mix(mix(prime_2, texture), scissor.x0 | std::uint64_t(scissor.x1) << 32),
              scissor.y0 | std::uint64_t(scissor.y1) << 32);
      const ImDrawIdx* index = list.IdxBuffer.Data + cmd.IdxOffset;
      for (unsigned t = 0; t + 2 < cmd.ElemCount; t += 3) {
        const unsigned a = index[t] + cmd.VtxOffset;
        const unsigned b = index[t + 1] + cmd.VtxOffset;
        const unsigned c = index[t + 2] + cmd.VtxOffset;
        const PixelRect reach =
            reach_of(vertex_pixels_[a], vertex_pixels_[b], vertex_pixels_[c]).intersected(scissor);
        // Triangles that can draw nothing are left out of the record as well, so places in a list
        // count only those that reach a pixel.
        if (reach.empty()) {
          continue;
        }
        const std::uint64_t triangle =
            mix(mix(mix(command, vertex_hash_[a]), vertex_hash_[b]), vertex_hash_[c]);
        if (!split) {
          // The place is this triangle's position among those recorded for its list, so the check
          // has to come before the push below.
          const std::size_t place = drawing_.triangles.size() - first;
          if (place >= last.size() || last[place].hash != triangle) {
            split_before(n, static_cast<int>(&cmd - list.CmdBuffer.Data), cmd.IdxOffset + t);
          }
        }
        drawing_.triangles.push_back(
            {triangle, static_cast<std::int16_t>(reach.x0), static_cast<std::int16_t>(reach.y0),
             static_cast<std::int16_t>(reach.x1), static_cast<std::int16_t>(reach.y1)});
        // The end is exclusive, hence the minus one: rows 15 to 33 touch tile rows 0 to 2, while
        // an end of 32 would stop at 1.
        for (int row = reach.y0 / tile_side; row <= (reach.y1 - 1) / tile_side; ++row) {
          std::uint64_t* tile = hashing_.data() + static_cast<std::size_t>(row) * columns_;
          for (int column = reach.x0 / tile_side; column <= (reach.x1 - 1) / tile_side; ++column) {
            tile[column] = mix(tile[column], triangle);
          }
        }
      }
    }
    drawing_.list_ends.push_back(drawing_.triangles.size());
    // If the last frame drew five triangles here and this one only the first three, no triangle
    // differs in its place, so the split goes to the head of the next list.
    if (!split && drawing_.triangles.size() - first < last.size()) {
      split_before(n + 1, 0, 0);  // the list draws less than it did
    }
  }
  // Nothing differed in its place: the split lies past the last list and the start is the whole
  // frame.
  if (!split) {
    split_before(data.CmdListsCount, 0, 0);
  }
  return known;
}

// Each row's runs of changed tiles, a run joined to the one just above it when both
// span the same columns.
void FrameDamage::join_changed_tiles(Damage& damage) const {
  std::vector<PixelRect>& rects = damage.rects;
  std::vector<int> above;  // rects that end at this row's top
  std::vector<int> here;
  for (int row = 0; row < rows_; ++row) {
    here.clear();
    int* tile = damage.tile_rects.data() + static_cast<std::size_t>(row) * columns_;
    const int y0 = row * tile_side;
    const int y1 = std::min(y0 + tile_side, framebuffer_.y1);
    for (int column = 0; column < columns_;) {
      if (tile[column] < 0) {
        ++column;
        continue;
      }
      const int first = column;
      while (column < columns_ && tile[column] >= 0) {
        ++column;
      }
      const int x0 = first * tile_side;
      // The last column may stick out of the framebuffer: at a width of 100 there are 7 columns,
      // and a run ending at 112 is cut to 100.
      const int x1 = std::min(column * tile_side, framebuffer_.x1);
      const auto same = std::find_if(above.begin(), above.end(),
                                     [&](int i) { return rects[i].x0 == x0 && rects[i].x1 == x1; });
      int rect = 0;
      if (same != above.end()) {
        rect = *same;
        rects[rect].y1 = y1;
      } else {
        rect = static_cast<int>(rects.size());
        rects.push_back({x0, y0, x1, y1});
      }
      here.push_back(rect);
      std::fill(tile + first, tile + column, rect);
    }
    // Only runs of the row just done can be extended; a row without changes leaves none, so a
    // rectangle never bridges a gap.
    std::swap(above, here);
  }
}

void FrameDamage::fit_to_changed_triangles(Damage& damage) const {
  // Lists are paired by their number, so with another count of lists the pairs could be unrelated;
  // the rectangles then stay whole runs of tiles.
  if (drawn_.list_ends.size() != drawing_.list_ends.size() ||
      std::max(framebuffer_.x1, framebuffer_.y1) > fitted_side_limit) {
    return;
  }
  std::vector<PixelRect> fitted(damage.rects.size());
  auto add = [&](const PixelRect& reach) {
    for (int row = reach.y0 / tile_side; row <= (reach.y1 - 1) / tile_side; ++row) {
      const int* tile = damage.tile_rects.data() + static_cast<std::size_t>(row) * columns_;
      for (int column = reach.x0 / tile_side; column <= (reach.x1 - 1) / tile_side; ++column) {
        const int rect = tile[column];
        if (rect < 0) {
          continue;
        }
        // Cut to the rectangle first, so the fitted box can only shrink it and the rectangles stay
        // disjoint.
        fitted[rect] = fitted[rect].united(reach.intersected(damage.rects[rect]));
      }
    }
  };
  for (std::size_t n = 0; n < drawing_.list_ends.size(); ++n) {
    const std::span last = drawn_.list(n);
    const std::span now = drawing_.list(n);
    const std::size_t shorter = std::min(last.size(), now.size());
    std::size_t head = 0;
    while (head < shorter && last[head].hash == now[head].hash) {
      ++head;
    }
    std::size_t tail = 0;
    // Bounded by what the head left over, so no triangle counts at both ends: from A A to A A A
    // the head takes 2, the tail 0, and one A remains as new.
    while (tail < shorter - head &&
           last[last.size() - 1 - tail].hash == now[now.size() - 1 - tail].hash) {
      ++tail;
    }
    // Both runs count: the old triangles' pixels have to be drawn over, the new ones' drawn. From
    // A B C D to A X C D these are B and X.
    for (const auto& run : {last.subspan(head, last.size() - head - tail),
                            now.subspan(head, now.size() - head - tail)}) {
      for (const Drawn& triangle : run) {
        add(triangle.reach());
      }
    }
  }
  // A changed tile lies under a triangle that changed; an empty box would mean it
  // does not, and keeps its whole run.
  for (std::size_t rect = 0; rect < fitted.size(); ++rect) {
    if (!fitted[rect].empty()) {
      damage.rects[rect] = fitted[rect];
    }
  }
}

// Each rectangle is drawn again by every command that reaches it (DrawCut), and the
// renderer's cost grows with those draws: a ring of changed tiles (the connected
// power button's halo) makes a few dozen rectangles where a few boxes draw the same
// pixels with a fraction of the draws.
void FrameDamage::merge_near_rects(Damage& damage) const {
  std::vector<PixelRect>& rects = damage.rects;
  auto tile = [&](int column, int row) -> int& {
    return damage.tile_rects[static_cast<std::size_t>(row) * columns_ + column];
  };
  // Whether the box around rectangles `a` and `b` holds only their tiles and
  // unchanged ones.
  auto only_theirs = [&](const PixelRect& tiles, int a, int b) {
    for (int row = tiles.y0; row < tiles.y1; ++row) {
      for (int column = tiles.x0; column < tiles.x1; ++column) {
        const int owner = tile(column, row);
        if (owner >= 0 && owner != a && owner != b) {
          return false;
        }
      }
    }
    return true;
  };
  // The search starts over after each merge, since numbers have moved and a larger box may now
  // take in a rectangle refused before. It ends because each merge leaves one rectangle fewer.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t a = 0; a < rects.size() && !merged; ++a) {
      for (std::size_t b = a + 1; b < rects.size() && !merged; ++b) {
        const PixelRect box = rects[a].united(rects[b]);
        const PixelRect tiles = tiles_of(box);
        const long theirs = tiles_of(rects[a]).area() + tiles_of(rects[b]).area();
        // Two rectangles of 4 tiles each may share a box of up to 10 tiles (40 against 40); a box
        // of 12 gives 48 against 40 and is refused.
        if (tiles.area() * 4 > theirs * 5 ||
            !only_theirs(tiles, static_cast<int>(a), static_cast<int>(b))) {
          continue;
        }
        // A fitted rectangle may cover only part of its tiles: those outside the box
        // are left to none.
        std::replace(damage.tile_rects.begin(), damage.tile_rects.end(), static_cast<int>(b), -1);
        each_tile(tiles, columns_,
                  [&](std::size_t i) { damage.tile_rects[i] = static_cast<int>(a); });
        rects[a] = box;
        // The last rectangle fills the gap to keep the numbers dense: of 5 rectangles with b at 1,
        // number 4 becomes 1, and so do its tiles. a is less than b and keeps its number.
        if (b + 1 != rects.size()) {
          rects[b] = rects.back();
          std::replace(damage.tile_rects.begin(), damage.tile_rects.end(),
                       static_cast<int>(rects.size() - 1), static_cast<int>(b));
        }
        rects.pop_back();
        merged = true;
      }
    }
  }
  // Top to bottom again, as the rectangles were made.
  std::vector<int> order(rects.size());
  for (std::size_t n = 0; n < order.size(); ++n) {
    order[n] = static_cast<int>(n);
  }
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return rects[a].y0 != rects[b].y0 ? rects[a].y0 < rects[b].y0 : rects[a].x0 < rects[b].x0;
  });
  std::vector<PixelRect> sorted;
  sorted.reserve(rects.size());
  for (std::size_t n = 0; n < order.size(); ++n) {
    sorted.push_back(rects[order[n]]);
  }
  std::vector<int> position(rects.size());
  for (std::size_t n = 0; n < order.size(); ++n) {
    // The inverse of order, from old number to new: an order of 2, 0, 1 sends old 2 to 0, old 0 to
    // 1 and old 1 to 2, and the tiles' owners follow.
    position[order[n]] = static_cast<int>(n);
  }
  for (int& owner : damage.tile_rects) {
    if (owner >= 0) {
      owner = position[owner];
    }
  }
  rects = std::move(sorted);
}

}  // namespace quorvanet::gui
