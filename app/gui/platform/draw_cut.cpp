/*
 * Cuts a frame's draw lists down to the damaged rectangles and hands the result out in two passes.
 * apply runs first: cut_list records a piece for each meeting of a triangle and a rectangle,
 * sort_pieces groups them, and the groups become new commands and indices in shared vectors. The
 * lists' own index buffers are overwritten only after the last list is cut, so giving up midway
 * leaves the frame as it was. show then loads one pass's commands into the lists from what apply
 * stored, so it must follow apply on the same frame.
 */
#include "gui/platform/draw_cut.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace quorvanet::gui {

namespace {

// A clip rectangle in points whose scissor is exactly `part`: each edge a quarter of
// a pixel or more away from where the back end's rounding would move it. None if the
// scale makes even that miss.
std::optional<ImVec4> clip_rect_for(const ImDrawData& data, const PixelRect& part) {
  // At scale 1 with no offset, columns 10 to 20 give 10.375 to 20.625: the start truncates to 10,
  // the width of 10.25 to 10. Rows lean the other way because the back end counts them from the
  // bottom: in a height of 100, rows 10 to 20 give 9.375 to 19.625, so the bottom edge is 80.375,
  // cut to 80.
  const ImVec2 off = data.DisplayPos;
  const ImVec2 scale = data.FramebufferScale;
  const ImVec4 clip((static_cast<float>(part.x0) + 0.375F) / scale.x + off.x,
                    (static_cast<float>(part.y0) - 0.625F) / scale.y + off.y,
                    (static_cast<float>(part.x1) + 0.625F) / scale.x + off.x,
                    (static_cast<float>(part.y1) - 0.375F) / scale.y + off.y);
  if (scissor_of(data, clip) != part) {
    return std::nullopt;
  }
  return clip;
}

}  // namespace

DrawCut::RectsReached::RectsReached(const Damage& damage, std::vector<unsigned>& seen)
    : damage_(damage), bounds_(bounds_of(damage.rects)), seen_(seen) {
  seen_.assign(damage.rects.size(), 0);
}

template <typename F>
void DrawCut::RectsReached::each(const PixelRect& pixels, F&& f) {
  constexpr int side = FrameDamage::tile_side;
  // The rectangle must be non-empty and inside the framebuffer, since the tile numbers index the
  // grid directly; cut_list clips to the bounds and drops empty reaches first.
  const int first_row = pixels.y0 / side;
  const int last_row = (pixels.y1 - 1) / side;
  const int first_column = pixels.x0 / side;
  const int last_column = (pixels.x1 - 1) / side;
  const auto tiles =
      static_cast<std::size_t>(last_row - first_row + 1) * (last_column - first_column + 1);
  if (tiles > damage_.rects.size()) {
    for (std::size_t rect = 0; rect < damage_.rects.size(); ++rect) {
      if (!damage_.rects[rect].intersected(pixels).empty()) {
        f(static_cast<int>(rect));
      }
    }
    return;
  }
  // A new pass number makes the old marks stale at once, with no clearing for each triangle.
  ++pass_;
  for (int row = first_row; row <= last_row; ++row) {
    const int* tile = damage_.tile_rects.data() + static_cast<std::size_t>(row) * damage_.columns;
    for (int column = first_column; column <= last_column; ++column) {
      const int rect = tile[column];
      if (rect < 0 || seen_[rect] == pass_) {
        continue;
      }
      seen_[rect] = pass_;
      // A rectangle may cover only part of its tiles.
      if (!damage_.rects[rect].intersected(pixels).empty()) {
        f(rect);
      }
    }
  }
}

bool DrawCut::apply(ImDrawData& data, const Damage& damage,
                    std::span<const std::uint8_t> draws_start) {
  commands_.clear();
  indices_.clear();
  lists_.clear();
  RectsReached reached(damage, seen_);
  const bool any_start_drawn =
      std::find(draws_start.begin(), draws_start.end(), 1) != draws_start.end();
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const std::size_t first_index = indices_.size();
    if (!cut_list(data, n, damage, any_start_drawn ? draws_start : std::span<const std::uint8_t>{},
                  reached)) {
      return false;
    }
    lists_.back().first_index = first_index;
    lists_.back().indices_end = indices_.size();
  }
  // Every list could be cut: now their indices are rewritten, keeping their buffers.
  for (int n = 0; n < data.CmdListsCount; ++n) {
    ImDrawList& list = *data.CmdLists[n];
    const ListCut& cut = lists_[n];
    // A triangle that reaches several rectangles is stored once for each, so a list can also end
    // up with more indices than it had.
    list.IdxBuffer.resize(static_cast<int>(cut.indices_end - cut.first_index));
    std::copy(indices_.begin() + static_cast<std::ptrdiff_t>(cut.first_index),
              indices_.begin() + static_cast<std::ptrdiff_t>(cut.indices_end),
              list.IdxBuffer.begin());
  }
  return true;
}

bool DrawCut::show(const ImDrawData& data, bool start, ImDrawData& pass) {
  shown_.clear();
  pass = data;
  pass.TotalIdxCount = 0;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    ImDrawList& list = *data.CmdLists[n];
    const ListCut& cut = lists_[n];
    const std::size_t first = start ? cut.first_command : cut.rest_commands;
    const std::size_t end = start ? cut.rest_commands : cut.commands_end;
    list.CmdBuffer.resize(static_cast<int>(end - first));
    std::copy(commands_.begin() + static_cast<std::ptrdiff_t>(first),
              commands_.begin() + static_cast<std::ptrdiff_t>(end), list.CmdBuffer.begin());
    if (end > first) {
      shown_.push_back(&list);
      pass.TotalIdxCount += list.IdxBuffer.Size;
    }
  }
  // This points into shown_, so pass holds good only until the next show.
  pass.CmdLists = shown_.data();
  pass.CmdListsCount = static_cast<int>(shown_.size());
  return !shown_.empty();
}

bool DrawCut::cut_list(const ImDrawData& data, int n, const Damage& damage,
                       std::span<const std::uint8_t> draws_start, RectsReached& reached) {
  const ImDrawList& list = *data.CmdLists[n];
  const std::size_t first_command = commands_.size();
  // Pushed before any early return, so lists_ keeps one entry for each draw list, and a skipped
  // list counts as empty in both passes.
  lists_.push_back({first_command, first_command, first_command, 0, 0});
  const bool any_start_drawn = !draws_start.empty();
  if (n < damage.split.list && !any_start_drawn) {
    return true;  // all of it the start, and put back wherever it is drawn
  }
  device_pixels_of(data, list, vertex_pixels_);
  pieces_.clear();
  for (int c = 0; c < list.CmdBuffer.Size; ++c) {
    const ImDrawCmd& cmd = list.CmdBuffer[c];
    if (cmd.UserCallback != nullptr) {
      return false;
    }
    const PixelRect scissor = scissor_of(data, cmd.ClipRect).intersected(reached.bounds());
    if (scissor.empty()) {
      continue;
    }
    const ImDrawIdx* index = list.IdxBuffer.Data + cmd.IdxOffset;
    for (unsigned t = 0; t + 2 < cmd.ElemCount; t += 3) {
      const bool rest = !damage.split.follows(n, c, cmd.IdxOffset + t);
      if (!rest && !any_start_drawn) {
        continue;
      }
      auto at = [&](unsigned k) { return vertex_pixels_[index[t + k] + cmd.VtxOffset]; };
      const PixelRect reach = reach_of(at(0), at(1), at(2)).intersected(scissor);
      if (!reach.empty()) {
        reached.each(reach, [&](int rect) {
          if (rest || draws_start[rect] != 0) {
            pieces_.push_back({rect, c, cmd.IdxOffset + t, rest});
          }
        });
      }
    }
  }
  sort_pieces(damage.rects.size());
  const auto first_index = static_cast<unsigned>(indices_.size());
  ListCut& cut = lists_.back();
  // One command for each run of the same rectangle, command and pass; the inner loop moves i on. A
  // command the split falls inside can give pieces to both passes and so become separate commands
  // in each.
  for (std::size_t i = 0; i < sorted_.size();) {
    const Piece& head = sorted_[i];
    const ImDrawCmd& cmd = list.CmdBuffer[head.command];
    const PixelRect part = scissor_of(data, cmd.ClipRect).intersected(damage.rects[head.rect]);
    const auto clip = clip_rect_for(data, part);
    if (!clip) {
      return false;
    }
    // The start's groups come first, so the last of them leaves this just past itself, where the
    // rest begins.
    if (!head.rest) {
      cut.rest_commands = commands_.size() + 1;
    }
    ImDrawCmd kept = cmd;
    kept.ClipRect = *clip;
    // Offsets count from the list's own first index, as its part is copied out alone: with
    // first_index 300 and 312 indices so far the offset is 12, and two more triangles make the
    // count 318 - 300 - 12 = 6.
    kept.IdxOffset = static_cast<unsigned>(indices_.size()) - first_index;
    for (; i < sorted_.size() && sorted_[i].rect == head.rect &&
           sorted_[i].command == head.command && sorted_[i].rest == head.rest;
         ++i) {
      const ImDrawIdx* triangle = list.IdxBuffer.Data + sorted_[i].first_index;
      indices_.insert(indices_.end(), triangle, triangle + 3);
    }
    kept.ElemCount = static_cast<unsigned>(indices_.size()) - first_index - kept.IdxOffset;
    commands_.push_back(kept);
  }
  cut.commands_end = commands_.size();
  return true;
}

// A counting sort: the pieces come in drawing order, and keep it within a rectangle.
void DrawCut::sort_pieces(std::size_t rects) {
  // With 3 rectangles the start uses buckets 0 to 2 and the rest 3 to 5: a rest piece of rectangle
  // 1 goes to bucket 4.
  auto bucket = [rects](const Piece& piece) {
    return static_cast<std::size_t>(piece.rect) + (piece.rest ? rects : 0);
  };
  rect_starts_.assign(2 * rects + 1, 0);
  for (const Piece& piece : pieces_) {
    // Counted one place up, so the running sum turns each entry into its bucket's first position:
    // sizes 2, 0 and 1 give starts 0, 2 and 2.
    ++rect_starts_[bucket(piece) + 1];
  }
  for (std::size_t b = 1; b <= 2 * rects; ++b) {
    rect_starts_[b] += rect_starts_[b - 1];
  }
  sorted_.resize(pieces_.size());
  for (const Piece& piece : pieces_) {
    sorted_[rect_starts_[bucket(piece)]++] = piece;
  }
}

}  // namespace quorvanet::gui
