/*
 * Compiles two shader stages and links them into a program, with 0 standing for failure at each
 * step. The shaders are released on success and failure alike, so the caller is left owning only
 * the program.
 */
#include "gui/platform/gl_program.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

namespace quorvanet::gui {

namespace {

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

unsigned build_program(const char* vertex_source, const char* fragment_source,
                       std::initializer_list<AttributeAt> inputs, const char* output) {
  const GLuint vertex = compiled(GL_VERTEX_SHADER, vertex_source);
  const GLuint fragment = compiled(GL_FRAGMENT_SHADER, fragment_source);
  GLuint program = 0;
  if (vertex != 0 && fragment != 0) {
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    for (const AttributeAt& input : inputs) {
      // Attribute and output locations take effect only at linking, so both kinds are bound before
      // glLinkProgram.
      glBindAttribLocation(program, input.location, input.name);
    }
    glBindFragDataLocation(program, 0, output);
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
      glDeleteProgram(program);
      program = 0;
    }
  }
  // glDeleteShader ignores 0, so a stage that failed to compile needs no check here.
  glDeleteShader(vertex);  // kept by the program while it lives
  glDeleteShader(fragment);
  return program;
}

}  // namespace quorvanet::gui
