#pragma once

// Lets any thread ask the GUI loop for a new frame. Safe to call after the window
// is gone: the loop clears `alive` before GLFW shuts down.

#include <atomic>
#include <memory>
#include <mutex>

namespace quorvanet::gui {

class RedrawHandle {
 public:
  struct Shared {
    std::mutex lock;
    bool alive = true;                // guarded by lock
    std::atomic<bool> wanted{false};  // a frame was asked for since the last one
  };

  explicit RedrawHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // Wakes the loop (glfwPostEmptyEvent) unless it has ended.
  void operator()() const;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvanet::gui
