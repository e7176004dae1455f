#include "gui/platform/frame_renderer.hpp"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>

#include "base/log.hpp"
#include "gui/platform/draw_cut.hpp"

namespace quorvanet::gui {

namespace {

void clear_everything() {
  glClearColor(0, 0, 0, 0);  // transparent where nothing is drawn: the window is round
  glClear(GL_COLOR_BUFFER_BIT);
}

void clear_parts(std::span<const PixelRect> rects, int height) {
  glClearColor(0, 0, 0, 0);
  glEnable(GL_SCISSOR_TEST);
  for (const PixelRect& rect : rects) {
    glScissor(rect.x0, height - rect.y1, rect.x1 - rect.x0, rect.y1 - rect.y0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
}

// One copy of the box around them all: the copies wait for the X server in turn, and
// it copies the few more pixels faster than it answers.
PixelRect bounds_of(std::span<const PixelRect> rects) {
  PixelRect box = rects.front();
  for (const PixelRect& rect : rects) {
    box = {std::min(box.x0, rect.x0), std::min(box.y0, rect.y0), std::max(box.x1, rect.x1),
           std::max(box.y1, rect.y1)};
  }
  return box;
}

}  // namespace

FrameRenderer::FrameRenderer(GLFWwindow* window)
    : window_(window), sub_copy_(SubBufferCopy::find(window)) {}

bool FrameRenderer::draw(ImDrawData& data, bool whole) {
  const PixelRect size = framebuffer_of(data);
  if (size.empty()) {
    return false;
  }
  // Kept in the back buffer, or else in a framebuffer of its own.
  const bool kept = sub_copy_ || fit_framebuffer(size.x1, size.y1);
  if (whole || !kept || back_buffer_swapped_) {
    damage_.forget();
  }
  last_ = damage_.compare(data);
  if (last_.none()) {
    return false;
  }
  width_ = size.x1;
  height_ = size.y1;
  glBindFramebuffer(GL_FRAMEBUFFER, sub_copy_ || !kept ? 0 : framebuffer_);
  glViewport(0, 0, width_, height_);
  if (last_.whole || !cut_.apply(data, last_)) {
    last_.whole = true;
    clear_everything();
  } else {
    clear_parts(last_.rects, height_);
  }
  ImGui_ImplOpenGL3_RenderDrawData(&data);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return true;
}

void FrameRenderer::fill_back_buffer() {
  if (!sub_copy_ && framebuffer_ != 0) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
}

void FrameRenderer::present(bool all) {
  if (!sub_copy_) {
    fill_back_buffer();
    glfwSwapBuffers(window_);
    return;
  }
  // A window of another size swaps, which is when the driver sizes its back buffer
  // to the window's; the copy is refused when it has not yet. A swap leaves the back
  // buffer's pixels to the driver: the next frame is drawn whole.
  if (!all && last_.none()) {
    return;  // a capture of an unchanged frame: the window shows it already
  }
  const PixelRect everything{0, 0, width_, height_};
  const bool resized = everything != presented_;
  const PixelRect changed = all || last_.whole ? everything : bounds_of(last_.rects);
  back_buffer_swapped_ = resized || !sub_copy_->copy(changed, height_);
  if (back_buffer_swapped_) {
    glfwSwapBuffers(window_);
  }
  presented_ = everything;
}

bool FrameRenderer::fit_framebuffer(int width, int height) {
  if (direct_) {
    return false;
  }
  if (framebuffer_ != 0 && width == width_ && height == height_) {
    return true;
  }
  if (framebuffer_ == 0) {
    glGenFramebuffers(1, &framebuffer_);
    glGenRenderbuffers(1, &color_);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, color_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    QN_WARN("quorvanet::gui",
            "no framebuffer of {} x {} pixels (status {:#x}): frames are drawn whole", width,
            height, status);
    destroy();
    direct_ = true;
    return false;
  }
  width_ = width;
  height_ = height;
  damage_.forget();  // the new picture holds nothing yet
  return true;
}

void FrameRenderer::destroy() {
  if (framebuffer_ != 0) {
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteRenderbuffers(1, &color_);
    framebuffer_ = 0;
    color_ = 0;
  }
}

}  // namespace quorvanet::gui
