/*
 * Looks textures up by URI and pixel size, on a miss turning the source's SVG bytes into a texture
 * in the store, and holds the global pointer to the installed cache.
 */
#include "gui/platform/image_cache.hpp"

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "gui/shell/ui_scale.hpp"

namespace quorvanet::gui {

namespace {

ImageCache* installed = nullptr;

// Halves round away from zero: 13 points at scale 1.5 are 19.5, so 20; 0.3 at scale 1 rounds to 0
// and is raised to 1.
int pixels(float points, float scale) {
  return std::max(1, static_cast<int>(std::lround(points * scale)));
}

}  // namespace

ImageCache::ImageCache(std::unique_ptr<TextureStore> store, Source source)
    : store_(std::move(store)), source_(std::move(source)) {}

ImageCache::~ImageCache() {
  for (const auto& [key, texture] : textures_) {
    if (texture) {
      store_->destroy(*texture);
    }
  }
}

std::optional<ImTextureID> ImageCache::texture(std::string_view uri, int width, int height) {
  // Only views the caller's URI: the map's transparent comparison finds it without building a
  // string.
  const auto key = std::make_tuple(uri, width, height);
  if (auto found = textures_.find(key); found != textures_.end()) {
    return found->second;
  }
  std::optional<ImTextureID> made;
  if (auto bytes = source_(uri)) {
    auto image = rasterize_svg(*bytes, width, height);
    if (image) {
      made = store_->create(*image);
    } else {
      QN_WARN("quorvanet::gui", "image {}: {:#}", uri, image.error());
    }
  }
  // Stores an owned copy of the URI, since the entry outlives the caller's view.
  textures_.emplace(std::make_tuple(std::string(uri), width, height), made);
  return made;
}

std::pair<int, int> pixel_size(const Rect& rect) {
  return {pixels(rect.width(), display_scale()), pixels(rect.height(), display_scale())};
}

void set_image_cache(ImageCache* cache) { installed = cache; }

ImageCache* image_cache() { return installed; }

}  // namespace quorvanet::gui
