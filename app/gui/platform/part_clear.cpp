/*
 * Sets rectangles of the framebuffer to transparent by drawing them all in one call with a small
 * shader program. The first clear() has make() build the program, vertex array and buffer; later
 * calls reuse them, and a failed build is remembered rather than tried again. Each call turns the
 * rectangles into triangle corners, uploads and draws them, then puts back the bindings and
 * switches it changed. The context those objects were made in must be current on each call.
 */
#include "gui/platform/part_clear.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include "gui/platform/frame_damage.hpp"

namespace quorvanet::gui {

namespace {

// The GLSL of the toolkit's own back end on this context.
constexpr const char* vertex_source = R"glsl(#version 130
in vec2 corner;
uniform vec2 size;
void main() { gl_Position = vec4(corner / size * 2.0 - 1.0, 0.0, 1.0); }
)glsl";

constexpr const char* fragment_source = R"glsl(#version 130
out vec4 colour;
void main() { colour = vec4(0.0); }
)glsl";

// Returns 0 on a failed compile, with the shader already deleted, so the caller has one value to
// test.
GLuint compiled(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

bool PartClear::make() {
  // Set before anything can fail: while program_ stays 0, it makes later clear() calls return
  // false at once instead of compiling again.
  tried_ = true;
  const GLuint vertex = compiled(GL_VERTEX_SHADER, vertex_source);
  const GLuint fragment = compiled(GL_FRAGMENT_SHADER, fragment_source);
  if (vertex == 0 || fragment == 0) {
    // Either may be 0 here; glDeleteShader ignores 0, so the one that did compile is freed without
    // a test.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return false;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  // Both bindings take effect only at the link, so they come before it; attribute 0 is the one the
  // vertex array feeds.
  glBindAttribLocation(program, 0, "corner");
  glBindFragDataLocation(program, 0, "colour");
  glLinkProgram(program);
  glDeleteShader(vertex);  // kept by the program while it lives
  glDeleteShader(fragment);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    glDeleteProgram(program);
    return false;
  }
  program_ = program;
  size_location_ = glGetUniformLocation(program, "size");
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

bool PartClear::clear(std::span<const PixelRect> rects, int width, int height) {
  if (program_ == 0 && (tried_ || !make())) {
    return false;
  }
  // Two triangles a rectangle, in GL's pixels (from the bottom left). Their edges lie
  // on pixel edges, so they cover exactly the rectangle's pixel centres.
  corners_.clear();
  // With height 100, a rectangle from y0 10 to y1 30 spans 70 to 90 here. Each rectangle adds 12
  // floats, which are 6 vertices.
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
  // Blending could let the old pixel show through the transparent colour, and a scissor box left
  // on could cut rectangles off.
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glUseProgram(program_);
  glUniform2f(size_location_, static_cast<float>(width), static_cast<float>(height));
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
