/*
 * Renders an SVG document into a cairo image surface, then converts its pixels to straight-alpha
 * RGBA. Parse, surface and render failures return early as errors, and the owning pointers release
 * what was made so far. The pixels are read only after drawing has ended and the surface is
 * flushed.
 */
#include "gui/platform/svg_raster.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace quorvanet::gui {

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so these four need no test of their
// own.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
  void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDestroy {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Takes ownership of `raw` and frees it once the message is copied; a null one leaves just `what`
// as the text.
qn::Error rsvg_error(GError* raw, const char* what) {
  std::unique_ptr<GError, GErrorFree> error(raw);
  return qn::io_other(error ? fmt::format("{}: {}", what, error->message) : std::string(what));
}

// `a` must not be 0. For c 64 and a 128 the quotient is 127.5, rounded to 128; the cap keeps a c
// above a from wrapping past 255.
std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>(std::min(255L, std::lround(c * 255.0 / a)));
}

}  // namespace

qn::Result<RgbaImage> rasterize_svg(std::span<const std::uint8_t> svg, int width, int height) {
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, ObjectUnref> handle(
      rsvg_handle_new_from_data(svg.data(), svg.size(), &error));
  if (!handle) {
    return rsvg_error(error, "parse SVG");
  }
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  // Cairo reports a bad size through the status, not a null pointer. A negative size stops here,
  // before it reaches the vector's length below.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return qn::io_other(fmt::format("create a {}x{} surface", width, height));
  }
  {
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
    const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
    if (rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error) == FALSE) {
      return rsvg_error(error, "render SVG");
    }
  }
  cairo_surface_flush(surface.get());

  // Cairo holds premultiplied native-endian ARGB words: B, G, R, A in memory here.
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t argb = 0;
      // Rows are stepped by cairo's stride, which need not equal width * 4, while the output rows
      // are packed.
      std::memcpy(&argb, data + std::size_t(y) * stride + std::size_t(x) * 4, 4);
      const auto a = static_cast<std::uint8_t>(argb >> 24);
      std::uint8_t* out = &image.pixels[(std::size_t(y) * width + x) * 4];
      // A fully transparent pixel keeps the zeros the vector started with, which also avoids
      // dividing by zero.
      if (a != 0) {
        out[0] = unpremultiply(static_cast<std::uint8_t>(argb >> 16), a);
        out[1] = unpremultiply(static_cast<std::uint8_t>(argb >> 8), a);
        out[2] = unpremultiply(static_cast<std::uint8_t>(argb), a);
      }
      out[3] = a;
    }
  }
  return image;
}

}  // namespace quorvanet::gui
