#include "gui/platform/kept_start.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

namespace quorvanet::gui {

std::span<const std::uint8_t> KeptStart::plan(Damage& damage, const PixelRect& framebuffer,
                                              std::span<const std::uint64_t> start_tiles) {
  if (framebuffer != framebuffer_ || damage.columns != columns_) {
    release();
    framebuffer_ = framebuffer;
    columns_ = damage.columns;
    tiles_.assign(damage.tile_rects.size(), {});
  }
  const std::size_t rects = damage.rects.size();
  draws_start_.assign(rects, 1);
  to_keep_.assign(rects, 0);
  const int rows = columns_ == 0 ? 0 : static_cast<int>(tiles_.size()) / columns_;
  const bool can_put_back = fill_.ready();
  for (std::size_t r = 0; r < rects && can_put_back; ++r) {
    PixelRect& rect = damage.rects[r];
    const PixelRect tiles = tiles_of(rect).intersected({0, 0, columns_, rows});
    bool kept = true;
    bool changed = false;
    each_tile(tiles, columns_, [&](std::size_t i) {
      kept = kept && tiles_[i].kept && tiles_[i].start == start_tiles[i];
      changed = changed || tiles_[i].changed;
    });
    if (kept) {
      draws_start_[r] = 0;
    } else if (changed) {
      // Its tiles are only this rectangle's (FrameDamage), so widened it stays apart
      // from the others, and draws again pixels that come out as they are.
      constexpr int side = FrameDamage::tile_side;
      rect =
          PixelRect{tiles.x0 * side, tiles.y0 * side, tiles.x1 * side, tiles.y1 * side}.intersected(
              framebuffer_);
      to_keep_[r] = 1;
      each_tile(tiles, columns_, [&](std::size_t i) { tiles_[i] = {start_tiles[i], true, false}; });
    }
  }
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    tiles_[i].changed = damage.tile_rects[i] >= 0;
  }
  return draws_start_;
}

void KeptStart::put_back_and_keep(const Damage& damage) {
  const int height = framebuffer_.y1;
  PixelRect keeping;
  putting_back_.clear();
  for (std::size_t r = 0; r < damage.rects.size(); ++r) {
    if (to_keep_[r] != 0) {
      keeping = keeping.united(damage.rects[r]);
    }
    if (draws_start_[r] == 0) {
      putting_back_.push_back(damage.rects[r]);
    }
  }
  // First, from what the texture holds now: it may be made anew below.
  if (!putting_back_.empty()) {
    fill_.copy_from(texture_, box_.x0, height - box_.y1, putting_back_, framebuffer_.x1, height);
  }
  if (keeping.empty()) {
    return;
  }
  if (!make_room(damage, keeping)) {
    mark_kept(damage, false);
    return;
  }
  // Read back and uploaded rather than copied inside GL: Mesa's software renderer
  // copies through its blitter, which costs more CPU and heap than two plain copies.
  GLint bound_texture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_texture);
  glBindTexture(GL_TEXTURE_2D, texture_);
  for (std::size_t r = 0; r < damage.rects.size(); ++r) {
    if (to_keep_[r] == 0) {
      continue;
    }
    const PixelRect& rect = damage.rects[r];
    const int width = rect.x1 - rect.x0;
    const int rows = rect.y1 - rect.y0;
    pixels_.resize(static_cast<std::size_t>(width) * rows);
    glReadPixels(rect.x0, height - rect.y1, width, rows, GL_BGRA, GL_UNSIGNED_BYTE, pixels_.data());
    glTexSubImage2D(GL_TEXTURE_2D, 0, rect.x0 - box_.x0, box_.y1 - rect.y1, width, rows, GL_BGRA,
                    GL_UNSIGNED_BYTE, pixels_.data());
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound_texture));
  pixels_.clear();
  pixels_.shrink_to_fit();
}

void KeptStart::forget() {
  for (Tile& tile : tiles_) {
    tile.kept = false;
  }
}

bool KeptStart::make_room(const Damage& damage, const PixelRect& keeping) {
  if (texture_ != 0 && box_.united(keeping) == box_) {
    return true;
  }
  // The texture grows: what it held is let go, and only this frame's rectangles are
  // kept in it. Past a quarter of the window, only this frame's, if they fit.
  auto fits = [&](const PixelRect& box) { return box.area() * 4 <= framebuffer_.area(); };
  PixelRect wanted = box_.united(keeping);
  if (!fits(wanted)) {
    wanted = keeping;
    if (!fits(wanted)) {
      return false;
    }
  }
  forget();
  mark_kept(damage, true);
  release();
  GLint bound_texture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_texture);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, wanted.x1 - wanted.x0, wanted.y1 - wanted.y0, 0, GL_BGRA,
               GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound_texture));
  box_ = wanted;
  return true;
}

void KeptStart::mark_kept(const Damage& damage, bool kept) {
  for (std::size_t r = 0; r < damage.rects.size(); ++r) {
    if (to_keep_[r] != 0) {
      each_tile(tiles_of(damage.rects[r]), columns_, [&](std::size_t i) { tiles_[i].kept = kept; });
    }
  }
}

void KeptStart::release() {
  if (texture_ != 0) {
    glDeleteTextures(1, &texture_);
  }
  texture_ = 0;
  box_ = {};
}

}  // namespace quorvanet::gui
