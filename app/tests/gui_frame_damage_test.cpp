// Which tiles of the window a frame changes: what it draws, compared with the last
// frame's draws, on draw lists made as the toolkit makes them.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/platform/frame_damage.hpp"

namespace quorvanet::gui {
namespace {

using Draw = std::function<void(ImDrawList&)>;
const ImVec2 window{320, 240};

// One frame's draws: a single list over the whole window.
class Frame {
 public:
  explicit Frame(const Draw& draw, ImVec2 size = window, float scale = 1) : list_(&shared_) {
    shared_.SetCircleTessellationMaxError(0.3F);  // the toolkit's default style
    list_._ResetForNewFrame();
    list_.PushClipRect({0, 0}, size);
    list_.PushTextureID(texture(1));
    draw(list_);
    lists_[0] = &list_;
    data_.Valid = true;
    data_.CmdLists = lists_;
    data_.CmdListsCount = 1;
    data_.DisplayPos = {0, 0};
    data_.DisplaySize = size;
    data_.FramebufferScale = {scale, scale};
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  const ImDrawData& data() const { return data_; }
  static ImTextureID texture(int id) {
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(id));
  }

 private:
  ImDrawListSharedData shared_;
  ImDrawList list_;
  ImDrawList* lists_[1] = {};
  ImDrawData data_;
};

void quad(ImDrawList& list, ImVec2 min, ImVec2 max, ImU32 colour = IM_COL32(200, 40, 40, 255)) {
  list.AddRectFilled(min, max, colour);
}

// Whether every pixel of `area` is in a changed rectangle.
bool covers(const Damage& damage, const PixelRect& area) {
  for (int y = area.y0; y < area.y1; ++y) {
    for (int x = area.x0; x < area.x1; ++x) {
      const bool inside = std::any_of(damage.rects.begin(), damage.rects.end(), [&](auto& r) {
        return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
      });
      if (!inside) {
        return false;
      }
    }
  }
  return true;
}

// The rectangles are disjoint, and each changed tile names one that lies in it.
void expect_well_formed(const Damage& damage) {
  for (std::size_t i = 0; i < damage.rects.size(); ++i) {
    for (std::size_t j = i + 1; j < damage.rects.size(); ++j) {
      EXPECT_TRUE(damage.rects[i].intersected(damage.rects[j]).empty()) << i << " and " << j;
    }
  }
  constexpr int side = FrameDamage::tile_side;
  for (std::size_t t = 0; t < damage.tile_rects.size(); ++t) {
    const int rect = damage.tile_rects[t];
    if (rect < 0) {
      continue;
    }
    const int x = static_cast<int>(t) % damage.columns * side;
    const int y = static_cast<int>(t) / damage.columns * side;
    EXPECT_FALSE(damage.rects.at(rect).intersected({x, y, x + side, y + side}).empty()) << t;
  }
}

Damage after(const Draw& first, const Draw& second) {
  FrameDamage damage;
  damage.compare(Frame(first).data());
  return damage.compare(Frame(second).data());
}

TEST(FrameDamage, TheFirstFrameIsWholeAndTheSameFrameAgainChangesNothing) {
  const Draw scene = [](ImDrawList& list) {
    quad(list, {10, 10}, {50, 50});
    list.AddCircle({160, 120}, 40, IM_COL32(20, 20, 200, 200), 0, 2);
  };
  FrameDamage damage;
  EXPECT_TRUE(damage.compare(Frame(scene).data()).whole);
  EXPECT_TRUE(damage.compare(Frame(scene).data()).none());
  EXPECT_TRUE(damage.compare(Frame(scene).data()).none());
}

TEST(FrameDamage, WhatAFrameChangesIsDrawnAgainAndNothingFarFromIt) {
  struct Case {
    std::string name;
    Draw before;
    Draw now;
    std::vector<PixelRect> changed;  // must be drawn again
  };
  const std::vector<Case> cases = {
      {"a square moved",
       [](ImDrawList& l) {
         quad(l, {40, 40}, {60, 60});
       },
       [](ImDrawList& l) {
         quad(l, {100, 40}, {120, 60});
       },
       {{40, 40, 60, 60}, {100, 40, 120, 60}}},
      {"another colour",
       [](ImDrawList& l) {
         quad(l, {40, 40}, {60, 60});
       },
       [](ImDrawList& l) {
         quad(l, {40, 40}, {60, 60}, IM_COL32(200, 40, 40, 254));
       },
       {{40, 40, 60, 60}}},
      {"two squares drawn the other way round",
       [](ImDrawList& l) {
         quad(l, {40, 40}, {80, 80});
         quad(l, {60, 60}, {100, 100}, IM_COL32(0, 0, 255, 128));
       },
       [](ImDrawList& l) {
         quad(l, {60, 60}, {100, 100}, IM_COL32(0, 0, 255, 128));
         quad(l, {40, 40}, {80, 80});
       },
       {{60, 60, 80, 80}}},
      {"a square gone",
       [](ImDrawList& l) {
         quad(l, {40, 40}, {60, 60});
         quad(l, {200, 40}, {220, 60});
       },
       [](ImDrawList& l) {
         quad(l, {40, 40}, {60, 60});
       },
       {{200, 40, 220, 60}}},
      {"the same square clipped",
       [](ImDrawList& l) {
         quad(l, {40, 40}, {80, 80});
       },
       [](ImDrawList& l) {
         l.PushClipRect({0, 0}, {60, 240});
         quad(l, {40, 40}, {80, 80});
         l.PopClipRect();
       },
       {{40, 40, 80, 80}}},
      {"the same square from another texture",
       [](ImDrawList& l) {
         quad(l, {40, 40}, {60, 60});
       },
       [](ImDrawList& l) {
         l.PushTextureID(Frame::texture(2));
         quad(l, {40, 40}, {60, 60});
         l.PopTextureID();
       },
       {{40, 40, 60, 60}}},
      {"a ring grown by half a point",
       [](ImDrawList& l) {
         l.AddCircle({160, 120}, 60, IM_COL32(20, 20, 200, 200), 0, 2);
       },
       [](ImDrawList& l) {
         l.AddCircle({160, 120}, 60.5F, IM_COL32(20, 20, 200, 200), 0, 2);
       },
       // The toolkit strokes a circle half a point inside its radius: the outer
       // fringe ends a point and a half outside that.
       {{160, 58, 161, 62}, {98, 120, 102, 121}, {218, 120, 222, 121}, {160, 178, 161, 182}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Damage damage = after(c.before, c.now);
    ASSERT_FALSE(damage.whole);
    ASSERT_FALSE(damage.rects.empty());
    for (const PixelRect& area : c.changed) {
      EXPECT_TRUE(covers(damage, area)) << area.x0 << "," << area.y0;
    }
    // Far from every change: the ring's centre and the window's corners.
    for (const PixelRect far : {PixelRect{300, 220, 301, 221}, PixelRect{150, 110, 170, 130},
                                PixelRect{300, 0, 320, 16}}) {
      EXPECT_FALSE(covers(damage, far)) << far.x0;
    }
    expect_well_formed(damage);
  }
}

TEST(FrameDamage, InsideAChangedTileOnlyWhatTheChangedTrianglesReachIsDrawnAgain) {
  // The same background and card before and after the small square moves by a point.
  auto scene = [](ImVec2 square) {
    return [square](ImDrawList& l) {
      quad(l, {0, 0}, {320, 240}, IM_COL32(250, 250, 250, 255));
      quad(l, {20, 20}, {120, 120}, IM_COL32(40, 40, 200, 255));
      quad(l, square, {square.x + 4, square.y + 4});
      quad(l, {60, 60}, {70, 70}, IM_COL32(0, 0, 0, 128));
    };
  };
  const Damage damage = after(scene({40, 40}), scene({41, 40}));
  ASSERT_FALSE(damage.whole);
  EXPECT_TRUE(covers(damage, {40, 40, 45, 44}));
  for (const PixelRect elsewhere_in_its_tile :
       {PixelRect{33, 33, 34, 34}, PixelRect{47, 40, 48, 41}, PixelRect{40, 46, 41, 47}}) {
    EXPECT_FALSE(covers(damage, elsewhere_in_its_tile)) << elsewhere_in_its_tile.x0;
  }
  expect_well_formed(damage);
}

// A ring that changes its colour (the connected power button's halo) makes runs of
// tiles of another span on every row; the rectangles joined from them stay disjoint,
// cover the ring, and every tile inside one names it, which is how the cut finds the
// rectangles a triangle reaches.
TEST(FrameDamage, ARingOfChangedTilesJoinsIntoBoxesThatHoldNoOtherTile) {
  const auto ring = [](ImU32 colour) {
    return [colour](ImDrawList& l) {
      quad(l, {0, 0}, window, IM_COL32(10, 10, 30, 255));
      l.AddCircle({160, 120}, 70, colour, 0, 6);
      quad(l, {150, 110}, {170, 130});
    };
  };
  const Damage damage = after(ring(IM_COL32(90, 60, 200, 255)), ring(IM_COL32(90, 60, 200, 250)));
  ASSERT_FALSE(damage.whole);
  ASSERT_FALSE(damage.rects.empty());
  expect_well_formed(damage);
  // The stroke, three points either side of its path half a point inside the radius.
  EXPECT_TRUE(covers(damage, {160 - 72, 120 - 2, 160 - 67, 120 + 2}));
  EXPECT_TRUE(covers(damage, {160 - 2, 120 - 72, 160 + 2, 120 - 67}));
  EXPECT_FALSE(covers(damage, {155, 115, 165, 125}));  // the square inside is not changed
  constexpr int side = FrameDamage::tile_side;
  for (std::size_t n = 0; n < damage.rects.size(); ++n) {
    const PixelRect& rect = damage.rects[n];
    for (int y = rect.y0; y < rect.y1; y += side) {
      for (int x = rect.x0; x < rect.x1; x += side) {
        const auto t = static_cast<std::size_t>(y / side * damage.columns + x / side);
        EXPECT_EQ(damage.tile_rects[t], static_cast<int>(n)) << x << "," << y;
      }
    }
  }
}

// The split is the first triangle drawn otherwise than in the last frame, and each
// tile's start hash is the one of a frame that draws only what comes before it.
TEST(FrameDamage, TheUnchangedStartEndsAtTheFirstTriangleDrawnOtherwise) {
  const Draw card = [](ImDrawList& list) {
    quad(list, {20, 20}, {200, 200}, IM_COL32(90, 90, 90, 255));
  };
  auto scene = [&](float x, bool marker) {
    return Draw([=](ImDrawList& list) {
      card(list);
      quad(list, {x, 60}, {x + 20, 80});
      if (marker) {
        quad(list, {240, 20}, {260, 40});
      }
    });
  };
  FrameDamage damage;
  damage.compare(Frame(scene(40, true)).data());
  const Damage moved = damage.compare(Frame(scene(41, true)).data());
  EXPECT_EQ(moved.split.list, 0);
  EXPECT_EQ(moved.split.command, 0);
  EXPECT_EQ(moved.split.index, 6u) << "the card's two triangles come first";
  EXPECT_TRUE(moved.split.follows(0, 0, 3));
  EXPECT_FALSE(moved.split.follows(0, 0, 6));
  const std::vector<std::uint64_t> start(damage.start_tiles().begin(), damage.start_tiles().end());

  FrameDamage card_first;
  card_first.compare(Frame(card).data());
  card_first.compare(Frame(scene(41, true)).data());
  EXPECT_EQ(start, std::vector<std::uint64_t>(card_first.start_tiles().begin(),
                                              card_first.start_tiles().end()));

  // A list that draws less than it did differs after its last triangle.
  const Damage shorter = damage.compare(Frame(scene(41, false)).data());
  EXPECT_EQ(shorter.split.list, 1);
  EXPECT_EQ(shorter.split.index, 0u);
}

TEST(FrameDamage, AFrameUnlikeTheLastIsDrawnWhole) {
  const Draw scene = [](ImDrawList& l) { quad(l, {40, 40}, {60, 60}); };
  struct Case {
    std::string name;
    std::function<Damage(FrameDamage&)> next;
  };
  const std::vector<Case> cases = {
      {"another window size",
       [&](FrameDamage& d) {
         return d.compare(Frame(scene, {330, 240}).data());
       }},
      {"another display scale",
       [&](FrameDamage& d) { return d.compare(Frame(scene, window, 2).data()); }},
      {"forgotten (a texture's pixels changed)",
       [&](FrameDamage& d) {
         d.forget();
         return d.compare(Frame(scene).data());
       }},
      {"a callback draws",
       [&](FrameDamage& d) {
         return d.compare(Frame([](ImDrawList& l) {
                            quad(l, {40, 40}, {60, 60});
                            l.AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
                          }).data());
       }},
      {"most of the window changed",
       [&](FrameDamage& d) {
         return d.compare(Frame([](ImDrawList& l) { quad(l, {0, 0}, {320, 200}); }).data());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameDamage damage;
    damage.compare(Frame(scene).data());
    EXPECT_TRUE(c.next(damage).whole);
  }
}

TEST(FrameDamage, AtTwiceTheScaleTheTilesAreDevicePixels) {
  FrameDamage damage;
  damage.compare(Frame([](ImDrawList& l) { quad(l, {40, 40}, {60, 60}); }, window, 2).data());
  const Damage moved = damage.compare(Frame(
                                          [](ImDrawList& l) {
                                            quad(l, {42, 40}, {62, 60});
                                          },
                                          window, 2)
                                          .data());
  ASSERT_FALSE(moved.whole);
  EXPECT_TRUE(covers(moved, {80, 80, 124, 120}));
  EXPECT_FALSE(covers(moved, {40, 40, 41, 41}));
  expect_well_formed(moved);
}

}  // namespace
}  // namespace quorvanet::gui
