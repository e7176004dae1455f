#pragma once

// Building the window's own small GL programs beside the toolkit's.

#include <initializer_list>

namespace quorvanet::gui {

// An input of the vertex stage at a location of the caller's choosing.
struct AttributeAt {
  unsigned location;
  const char* name;
};

// The program of a vertex and a fragment stage from their GLSL, its inputs at the
// locations given and its colour, `output`, to the first draw buffer; 0 when either
// stage does not compile or the program does not link. Needs a current context.
unsigned build_program(const char* vertex_source, const char* fragment_source,
                       std::initializer_list<AttributeAt> inputs, const char* output);

}  // namespace quorvanet::gui
