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

// A triangle of a command, for the rectangle it reaches.
struct Piece {
  int rect;
  int command;
  unsigned first_index;
};

// The rectangles a pixel rectangle reaches, each once, through the tiles it covers.
class RectsReached {
 public:
  explicit RectsReached(const Damage& damage) : damage_(damage), seen_(damage.rects.size(), 0) {}

  template <typename F>
  void each(const PixelRect& pixels, F&& f) {
    constexpr int side = FrameDamage::tile_side;
    ++pass_;
    for (int row = pixels.y0 / side; row <= (pixels.y1 - 1) / side; ++row) {
      const int* tile = damage_.tile_rects.data() + static_cast<std::size_t>(row) * damage_.columns;
      for (int column = pixels.x0 / side; column <= (pixels.x1 - 1) / side; ++column) {
        const int rect = tile[column];
        if (rect >= 0 && seen_[rect] != pass_) {
          seen_[rect] = pass_;
          f(rect);
        }
      }
    }
  }

 private:
  const Damage& damage_;
  std::vector<unsigned> seen_;  // the pass that last gave each rectangle
  unsigned pass_ = 0;
};

struct CutList {
  ImVector<ImDrawCmd> commands;
  ImVector<ImDrawIdx> indices;
};

bool cut_list(const ImDrawData& data, const ImDrawList& list, const Damage& damage,
              RectsReached& reached, std::vector<Piece>& pieces, CutList& out) {
  const PixelRect framebuffer = framebuffer_of(data);
  pieces.clear();
  for (int n = 0; n < list.CmdBuffer.Size; ++n) {
    const ImDrawCmd& cmd = list.CmdBuffer[n];
    if (cmd.UserCallback != nullptr) {
      return false;
    }
    const PixelRect scissor = scissor_of(data, cmd.ClipRect).intersected(framebuffer);
    if (scissor.empty()) {
      continue;
    }
    const ImDrawIdx* index = list.IdxBuffer.Data + cmd.IdxOffset;
    for (unsigned t = 0; t + 2 < cmd.ElemCount; t += 3) {
      auto at = [&](unsigned k) {
        return list.VtxBuffer[static_cast<int>(index[t + k] + cmd.VtxOffset)].pos;
      };
      const PixelRect reach = reach_of(data, at(0), at(1), at(2)).intersected(scissor);
      if (!reach.empty()) {
        reached.each(reach, [&](int rect) { pieces.push_back({rect, n, cmd.IdxOffset + t}); });
      }
    }
  }
  // Rectangle by rectangle, each in the order the list draws.
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.rect < b.rect; });
  for (std::size_t i = 0; i < pieces.size();) {
    const Piece& head = pieces[i];
    const ImDrawCmd& cmd = list.CmdBuffer[head.command];
    const PixelRect part = scissor_of(data, cmd.ClipRect)
                               .intersected(framebuffer)
                               .intersected(damage.rects[head.rect]);
    const auto clip = clip_rect_for(data, part);
    if (!clip) {
      return false;
    }
    ImDrawCmd kept = cmd;
    kept.ClipRect = *clip;
    kept.IdxOffset = static_cast<unsigned>(out.indices.Size);
    for (; i < pieces.size() && pieces[i].rect == head.rect && pieces[i].command == head.command;
         ++i) {
      const ImDrawIdx* triangle = list.IdxBuffer.Data + pieces[i].first_index;
      out.indices.push_back(triangle[0]);
      out.indices.push_back(triangle[1]);
      out.indices.push_back(triangle[2]);
    }
    kept.ElemCount = static_cast<unsigned>(out.indices.Size) - kept.IdxOffset;
    out.commands.push_back(kept);
  }
  return true;
}

}  // namespace

bool cut_draws_to(ImDrawData& data, const Damage& damage) {
  std::vector<CutList> cut(static_cast<std::size_t>(std::max(0, data.CmdListsCount)));
  RectsReached reached(damage);
  std::vector<Piece> pieces;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    if (!cut_list(data, *data.CmdLists[n], damage, reached, pieces, cut[n])) {
      return false;
    }
  }
  data.TotalIdxCount = 0;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    ImDrawList& list = *data.CmdLists[n];
    list.CmdBuffer.swap(cut[n].commands);
    list.IdxBuffer.swap(cut[n].indices);
    data.TotalIdxCount += list.IdxBuffer.Size;
  }
  return true;
}

}  // namespace quorvanet::gui
