/*
 * Fills rectangles of the framebuffer in one draw, either with transparent or with texels copied
 * from a texture. ready() builds both programs once through make(), and clear() and copy_from() go
 * through it before they draw. Both then hand their program to fill(), which shares one vertex
 * array, buffer and corner list between them and restores the state it changes. copy_from() sets
 * up its texture and origin first, and puts the texture binding back after the draw.
 */
#include "gui/platform/part_fill.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include "gui/platform/frame_damage.hpp"
#include "gui/platform/gl_program.hpp"

namespace quorvanet::gui {

namespace {

// The GLSL of the toolkit's own back end on this context.
constexpr const char* vertex_source = R"glsl(#version 130
in vec2 corner;
uniform vec2 size;
void main() { gl_Position = vec4(corner / size * 2.0 - 1.0, 0.0, 1.0); }
)glsl";

// Needs no input from the vertex stage beyond the position, since each covered pixel gets the same
// four zeros.
constexpr const char* clear_source = R"glsl(#version 130
out vec4 colour;
void main() { colour = vec4(0.0); }
)glsl";

// The texel under the pixel's centre, by its integer place: nothing is interpolated.
constexpr const char* copy_source = R"glsl(#version 130
uniform sampler2D kept;
uniform ivec2 origin;
out vec4 colour;
void main() { colour = texelFetch(kept, ivec2(gl_FragCoord.xy) - origin, 0); }
)glsl";

}  // namespace

bool PartFill::make() {
  tried_ = true;
  clear_.id = build_program(vertex_source, clear_source, {{0, "corner"}}, "colour");
  copy_.id = build_program(vertex_source, copy_source, {{0, "corner"}}, "colour");
  if (clear_.id == 0 || copy_.id == 0) {
    // glDeleteProgram ignores 0, so this frees whichever program was built.
    glDeleteProgram(clear_.id);
    glDeleteProgram(copy_.id);
    // Both ids return to 0 even if one program was built, so ready() can judge the pair by clear_
    // alone.
    clear_ = copy_ = {};
    return false;
  }
  clear_.size_location = glGetUniformLocation(clear_.id, "size");
  copy_.size_location = glGetUniformLocation(copy_.id, "size");
  origin_location_ = glGetUniformLocation(copy_.id, "origin");
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  // glUniform1i acts on the program in use, so copy_ is bound for a moment. The sampler value 0
  // means texture unit 0, where copy_from() binds its texture, and it stays with the program.
  glUseProgram(copy_.id);
  glUniform1i(glGetUniformLocation(copy_.id, "kept"), 0);
  glUseProgram(static_cast<GLuint>(program));
  GLint bound_array = 0;
  GLint bound_buffer = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound_array);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound_buffer);
  glGenVertexArrays(1, &vertex_array_);
  glGenBuffers(1, &buffer_);
  glBindVertexArray(vertex_array_);
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
  glBindVertexArray(static_cast<GLuint>(bound_array));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(bound_buffer));
  return true;
}

// Once tried_ is set, a missing program means the build failed, and make() is not run again.
bool PartFill::ready() { return clear_.id != 0 || (!tried_ && make()); }

bool PartFill::clear(std::span<const PixelRect> rects, int width, int height) {
  return ready() && fill(clear_, rects, width, height);
}

bool PartFill::copy_from(unsigned texture, int origin_x, int origin_y,
                         std::span<const PixelRect> rects, int width, int height) {
  if (!ready()) {
    return false;
  }
  GLint program = 0;
  GLint unit = 0;
  GLint bound_texture = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  // Unit 0 becomes active before its binding is read, so the texture saved here is that unit's and
  // goes back there before the caller's unit is made active again.
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glUseProgram(copy_.id);
  // With origin 40, 60, the pixel at 45, 62 reads texel 5, 2. The value stays in the program, so
  // the caller's program can be put back before fill(), which saves and restores whichever it
  // finds in use.
  glUniform2i(origin_location_, origin_x, origin_y);
  glUseProgram(static_cast<GLuint>(program));
  const bool filled = fill(copy_, rects, width, height);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound_texture));
  glActiveTexture(static_cast<GLenum>(unit));
  return filled;
}

// Expects ready() to have returned true. An empty `rects` uploads and draws no vertices and still
// returns true.
bool PartFill::fill(const Program& fill_program, std::span<const PixelRect> rects, int width,
                    int height) {
  // Two triangles a rectangle, in GL's pixels (from the bottom left). Their edges lie
  // on pixel edges, so they cover exactly the rectangle's pixel centres.
  corners_.clear();
  for (const PixelRect& rect : rects) {
    const auto x0 = static_cast<float>(rect.x0);
    const auto x1 = static_cast<float>(rect.x1);
    const auto y0 = static_cast<float>(height - rect.y1);
    const auto y1 = static_cast<float>(height - rect.y0);
    corners_.insert(corners_.end(), {x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1});
  }
  GLint program = 0;
  GLint bound_array = 0;
  GLint bound_buffer = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound_array);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound_buffer);
  const GLboolean blend = glIsEnabled(GL_BLEND);
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  // With blending on, a copied texel could mix with the old pixel instead of replacing it.
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glUseProgram(fill_program.id);
  glUniform2f(fill_program.size_location, static_cast<float>(width), static_cast<float>(height));
  glBindVertexArray(vertex_array_);
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(corners_.size() * sizeof(float)),
               corners_.data(), GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(corners_.size() / 2));
  glUseProgram(static_cast<GLuint>(program));
  glBindVertexArray(static_cast<GLuint>(bound_array));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(bound_buffer));
  if (blend == GL_TRUE) {
    glEnable(GL_BLEND);
  }
  if (scissor == GL_TRUE) {
    glEnable(GL_SCISSOR_TEST);
  }
  return true;
}

}  // namespace quorvanet::gui
