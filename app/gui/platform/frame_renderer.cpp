#include "gui/platform/frame_renderer.hpp"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>

namespace quorvanet::gui {

namespace {

void clear_parts(std::span<const PixelRect> rects, int height) {
  glClearColor(0, 0, 0, 0);  // transparent where nothing is drawn: the window is round
  glEnable(GL_SCISSOR_TEST);
  for (const PixelRect& rect : rects) {
    glScissor(rect.x0, height - rect.y1, rect.x1 - rect.x0, rect.y1 - rect.y0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
}

}  // namespace

FrameRenderer::FrameRenderer(GLFWwindow* window)
    : window_(window), sub_copy_(SubBufferCopy::find(window)), kept_start_(part_fill_) {}

void FrameRenderer::prepare() {
  if (sub_copy_) {
    part_fill_.ready();
  }
}

bool FrameRenderer::draw(ImDrawData& data, bool whole) {
  size_ = framebuffer_of(data);
  if (size_.empty()) {
    return false;
  }
  if (whole || back_buffer_swapped_) {
    damage_.forget();
  }
  last_ = damage_.compare(data);
  if (last_.none()) {
    return false;
  }
  glViewport(0, 0, size_.x1, size_.y1);
  if (!last_.whole && sub_copy_ && draw_parts(data)) {
    return true;
  }
  last_.whole = true;
  kept_start_.forget();
  clear_parts(std::span(&size_, 1), size_.y1);
  ImGui_ImplOpenGL3_RenderDrawData(&data);
  return true;
}

bool FrameRenderer::draw_parts(ImDrawData& data) {
  const std::span<const std::uint8_t> draws_start =
      kept_start_.plan(last_, size_, damage_.start_tiles());
  if (!cut_.apply(data, last_, draws_start)) {
    return false;
  }
  cleared_.clear();
  for (std::size_t r = 0; r < last_.rects.size(); ++r) {
    if (draws_start[r] != 0) {
      cleared_.push_back(last_.rects[r]);
    }
  }
  if (!cleared_.empty() && !part_fill_.clear(cleared_, size_.x1, size_.y1)) {
    clear_parts(cleared_, size_.y1);
  }
  ImDrawData pass;
  if (cut_.show(data, true, pass)) {
    solid_runs_.split(pass);
    ImGui_ImplOpenGL3_RenderDrawData(&pass);
  }
  kept_start_.put_back_and_keep(last_);
  if (cut_.show(data, false, pass)) {
    solid_runs_.split(pass);
    ImGui_ImplOpenGL3_RenderDrawData(&pass);
  }
  return true;
}

void FrameRenderer::present(bool all) {
  if (!sub_copy_) {
    glfwSwapBuffers(window_);
    back_buffer_swapped_ = true;
    return;
  }
  if (!all && last_.none()) {
    return;  // a capture of an unchanged frame: the window shows it already
  }
  // A window of another size swaps, which is when the driver sizes its back buffer
  // to the window's; a copy is refused when it has not yet. A swap leaves the back
  // buffer's pixels to the driver: the next frame is drawn whole.
  const bool resized = size_ != presented_;
  // One copy of the box around all the parts: the copies wait for the X server in
  // turn, and it copies the few more pixels faster than it answers.
  const PixelRect changed = all || last_.whole ? size_ : bounds_of(last_.rects);
  back_buffer_swapped_ = resized || !sub_copy_->copy(changed, size_.y1);
  if (back_buffer_swapped_) {
    glfwSwapBuffers(window_);
  }
  presented_ = size_;
}

}  // namespace quorvanet::gui
