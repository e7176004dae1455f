#pragma once

// Built-in SVG images as GPU textures, each rasterised once per URI and pixel size.
// There is no eviction: the screens draw their icons and flags at a handful of fixed
// sizes, so the cache stays small for the whole run.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "gui/platform/paint.hpp"
#include "gui/platform/svg_raster.hpp"

namespace quorvanet::gui {

// Where textures live: the GL context in the window, anything in a test.
class TextureStore {
 public:
  virtual ~TextureStore() = default;
  // Linear filtering, clamped to the edge.
  virtual ImTextureID create(const RgbaImage& image) = 0;
  virtual void destroy(ImTextureID texture) = 0;
};

class ImageCache {
 public:
  // The SVG bytes under a URI; none for an unknown one.
  using Source = std::function<std::optional<std::span<const std::uint8_t>>(std::string_view uri)>;

  ImageCache(std::unique_ptr<TextureStore> store, Source source);
  // Deletes every texture: the GL context must still exist.
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The image at width × height pixels. A failure (unknown URI, bad SVG) is kept:
  // none now and on every later call, without another try.
  std::optional<ImTextureID> texture(std::string_view uri, int width, int height);

 private:
  std::unique_ptr<TextureStore> store_;
  Source source_;
  std::map<std::tuple<std::string, int, int>, std::optional<ImTextureID>, std::less<>> textures_;
};

// The pixel size a rectangle covers in the framebuffer: rounded, at least 1.
std::pair<int, int> pixel_size(const Rect& rect);

// The cache icons and flags draw from; none draws nothing. Set by the window runner.
void set_image_cache(ImageCache* cache);
ImageCache* image_cache();

}  // namespace quorvanet::gui
