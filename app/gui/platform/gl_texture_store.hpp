#pragma once

// Textures in the window's OpenGL context, on the GUI thread.

#include "gui/platform/image_cache.hpp"

namespace quorvanet::gui {

class GlTextureStore final : public TextureStore {
 public:
  ImTextureID create(const RgbaImage& image) override;
  void destroy(ImTextureID texture) override;
};

}  // namespace quorvanet::gui
