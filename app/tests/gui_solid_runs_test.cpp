// A frame's plain-colour runs moved to the program that samples nothing: every
// triangle is still drawn once, in its order, the long plain runs (and only
// triangles whose corners all lie at the atlas's white pixel) behind a switch to it,
// short ones left where they are, and every list handed back in the toolkit's state.

#include <gtest/gtest.h>

#include <vector>

#include "gui/platform/solid_runs.hpp"
#include "tests/headless_frame.hpp"

namespace quorvanet::gui {
namespace {

struct Drawn {
  unsigned first;
  unsigned end;
  bool plain;
  unsigned vertex_offset = 0;
};

// The draws of a list in order, each with the program it draws with.
std::vector<Drawn> draws_of(const ImDrawList& list, int& switches_to_plain) {
  std::vector<Drawn> draws;
  bool plain = false;
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
      plain = false;
    } else if (cmd.UserCallback != nullptr) {
      plain = true;
      ++switches_to_plain;
    } else {
      draws.push_back({cmd.IdxOffset, cmd.IdxOffset + cmd.ElemCount, plain, cmd.VtxOffset});
    }
  }
  EXPECT_FALSE(plain) << "the list ends with the plain program in use";
  return draws;
}

TEST(SolidRuns, LongPlainRunsMoveToThePlainProgramAndEveryTriangleIsDrawnOnceInOrder) {
  test::HeadlessFrame gui;
  gui.frame([](ImDrawList& list) {
    list.AddCircleFilled({120, 120}, 80, IM_COL32(91, 63, 228, 255), 96);
    list.AddText({20, 220}, IM_COL32_WHITE, "Connected");
    list.AddRectFilled({20, 260}, {60, 280}, IM_COL32(255, 0, 0, 255));  // a few triangles
    list.AddText({20, 300}, IM_COL32_WHITE, "Germany");
    list.AddCircleFilled({300, 300}, 60, IM_COL32(0, 200, 0, 255), 64);
  });
  ImDrawData& data = *ImGui::GetDrawData();
  ASSERT_GE(data.CmdListsCount, 1);
  std::vector<std::vector<ImDrawCmd>> before;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    before.emplace_back(list.CmdBuffer.begin(), list.CmdBuffer.end());
  }

  SolidRuns runs;
  runs.split(data);

  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  int switches = 0;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    const std::vector<Drawn> draws = draws_of(list, switches);
    // The same index ranges, in the same order, joined end to end.
    std::vector<Drawn> wanted;
    for (const ImDrawCmd& cmd : before[static_cast<std::size_t>(n)]) {
      if (cmd.ElemCount > 0) {
        wanted.push_back({cmd.IdxOffset, cmd.IdxOffset + cmd.ElemCount, false});
      }
    }
    std::size_t at = 0;
    for (const Drawn& range : wanted) {
      unsigned next = range.first;
      while (at < draws.size() && draws[at].first == next && draws[at].end <= range.end) {
        next = draws[at++].end;
      }
      EXPECT_EQ(next, range.end) << "list " << n;
    }
    EXPECT_EQ(at, draws.size());
    for (const Drawn& draw : draws) {
      if (!draw.plain) {
        continue;
      }
      EXPECT_GE((draw.end - draw.first) / 3, 32U);
      for (unsigned i = draw.first; i < draw.end; ++i) {
        const auto vertex = draw.vertex_offset + list.IdxBuffer[static_cast<int>(i)];
        const ImVec2 uv = list.VtxBuffer[static_cast<int>(vertex)].uv;
        ASSERT_TRUE(uv.x == white.x && uv.y == white.y) << "index " << i;
      }
    }
  }
  // The two discs; the text between them and the small rectangle stay textured.
  EXPECT_EQ(switches, 2);
}

}  // namespace
}  // namespace quorvanet::gui
