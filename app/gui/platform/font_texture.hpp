#pragma once

// The toolkit's font atlas on the GPU in one channel: the coverage in red, read back
// as white with that alpha through a swizzle, so a quarter of the RGBA texture the
// toolkit's OpenGL back end would keep. Drawn pixels are the same.

#include <imgui.h>

namespace quorvanet::gui {

class FontTexture {
 public:
  FontTexture() = default;
  FontTexture(const FontTexture&) = delete;
  FontTexture& operator=(const FontTexture&) = delete;

  // Uploads the atlas's pixels (baked, not uploaded yet) and points the atlas at the
  // texture. False when the context has no swizzle (before OpenGL 3.3): the caller
  // uploads the atlas its own way then.
  bool upload(ImFontAtlas& atlas);
  // Deletes the texture; needs the context.
  void destroy();

 private:
  unsigned texture_ = 0;
};

}  // namespace quorvanet::gui
