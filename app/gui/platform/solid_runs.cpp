#include "gui/platform/solid_runs.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

#include "gui/platform/gl_program.hpp"

namespace quorvanet::gui {

namespace {

// Fewer triangles than this stay in their command: a switch costs two state changes
// and a draw.
constexpr unsigned min_run = 32;

// The toolkit's vertex stage, and its colour without the texture.
constexpr const char* vertex_source = R"glsl(#version 130
uniform mat4 ProjMtx;
in vec2 Position;
in vec4 Color;
out vec4 Frag_Color;
void main()
{
    Frag_Color = Color;
    gl_Position = ProjMtx * vec4(Position.xy,0,1);
}
)glsl";

constexpr const char* fragment_source = R"glsl(#version 130
in vec4 Frag_Color;
out vec4 Out_Color;
void main()
{
    Out_Color = Frag_Color;
}
)glsl";

}  // namespace

bool SolidRuns::make(unsigned toolkit_program) {
  tried_ = true;
  // The toolkit's vertex arrays feed both programs.
  const auto at = [&](const char* name) {
    return AttributeAt{static_cast<unsigned>(glGetAttribLocation(toolkit_program, name)), name};
  };
  program_ =
      build_program(vertex_source, fragment_source, {at("Position"), at("Color")}, "Out_Color");
  if (program_ != 0) {
    projection_ = glGetUniformLocation(program_, "ProjMtx");
    toolkit_projection_ = glGetUniformLocation(toolkit_program, "ProjMtx");
  }
  return program_ != 0;
}

void SolidRuns::use_plain(const ImDrawList*, const ImDrawCmd* cmd) {
  auto& self = *static_cast<SolidRuns*>(cmd->UserCallbackData);
  GLint toolkit = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &toolkit);
  if (!self.tried_ && !self.make(static_cast<unsigned>(toolkit))) {
    return;
  }
  if (self.program_ == 0) {
    return;
  }
  // The toolkit's own projection, as it set it for this frame.
  GLfloat projection[16];
  glGetUniformfv(static_cast<GLuint>(toolkit), self.toolkit_projection_, projection);
  glUseProgram(self.program_);
  glUniformMatrix4fv(self.projection_, 1, GL_FALSE, projection);
}

void SolidRuns::split(ImDrawData& data) {
  if (tried_ && program_ == 0) {
    return;  // the context cannot build it: the toolkit's program draws them all
  }
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const ImVec2 white = atlas.TexUvWhitePixel;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    ImDrawList& list = *data.CmdLists[n];
    commands_.clear();
    bool plain_drawn = false;  // the plain program is the one in use
    // Each list starts with the toolkit's state, and ends with it for the next.
    auto use = [&](bool plain, const ImDrawCmd& like) {
      if (plain != plain_drawn) {
        ImDrawCmd call = like;
        call.ElemCount = 0;
        call.UserCallback = plain ? use_plain : ImDrawCallback_ResetRenderState;
        call.UserCallbackData = this;
        commands_.push_back(call);
        plain_drawn = plain;
      }
    };
    auto draw = [&](const ImDrawCmd& cmd, unsigned first, unsigned end, bool plain) {
      if (end > first) {
        use(plain, cmd);
        ImDrawCmd part = cmd;
        part.IdxOffset = first;
        part.ElemCount = end - first;
        commands_.push_back(part);
      }
    };
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback != nullptr || cmd.GetTexID() != atlas.TexID) {
        use(false, cmd);
        commands_.push_back(cmd);
        continue;
      }
      const ImDrawIdx* index = list.IdxBuffer.Data;
      const ImDrawVert* vertex = list.VtxBuffer.Data + cmd.VtxOffset;
      auto plain = [&](unsigned t) {
        for (unsigned corner = t; corner < t + 3; ++corner) {
          const ImVec2 uv = vertex[index[corner]].uv;
          if (uv.x != white.x || uv.y != white.y) {
            return false;
          }
        }
        return true;
      };
      const unsigned end = cmd.IdxOffset + cmd.ElemCount;
      unsigned textured_from = cmd.IdxOffset;
      for (unsigned t = cmd.IdxOffset; t + 2 < end;) {
        unsigned run_end = t;
        while (run_end + 2 < end && plain(run_end)) {
          run_end += 3;
        }
        if ((run_end - t) / 3 >= min_run) {
          draw(cmd, textured_from, t, false);
          draw(cmd, t, run_end, true);
          textured_from = run_end;
        }
        t = run_end == t ? t + 3 : run_end;
      }
      draw(cmd, textured_from, end, false);
    }
    if (plain_drawn) {
      use(false, list.CmdBuffer.back());
    }
    list.CmdBuffer.resize(static_cast<int>(commands_.size()));
    std::copy(commands_.begin(), commands_.end(), list.CmdBuffer.begin());
  }
}

}  // namespace quorvanet::gui
