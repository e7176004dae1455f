#include "gui/widgets/keyboard_focus.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "gui/shell/ui_scale.hpp"
#include "gui/theme/palette.hpp"

namespace quorvanet::gui {

namespace {

struct TabStop {
  ImGuiID id;
  ImGuiWindow* window;
  ImRect rect;
  bool text_input;
};

class TabOrder {
 public:
  // Called with every stop; the first of a frame starts the frame.
  void add(const TabStop& stop) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context != context_) {
      *this = {};
      context_ = context;
    }
    if (const int frame = ImGui::GetFrameCount(); frame != frame_) {
      // Only the frame just before is the order on screen; older windows may be gone.
      previous_ = frame == frame_ + 1 ? std::exchange(current_, {}) : std::vector<TabStop>{};
      current_.clear();
      frame_ = frame;
      start_frame();
    }
    current_.push_back(stop);
  }

  // The focus ring is ours to show: the toolkit hides its own highlight in windows
  // without nav inputs, the root one among them.
  bool shown(ImGuiID id) const {
    const ImGuiContext& g = *GImGui;
    return id != 0 && g.NavId == id && (shown_ || !g.NavDisableHighlight);
  }

 private:
  void start_frame() {
    ImGuiContext& g = *GImGui;
    // ImGui's own Tab goes only to text inputs, and from an idle item back to the
    // first one: this order replaces it.
    if (g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0) {
      ImGui::NavMoveRequestCancel();
    }
    const ImGuiIO& io = ImGui::GetIO();
    for (const bool clicked : io.MouseClicked) {
      shown_ = shown_ && !clicked;
    }
    if (io.KeyCtrl || io.KeyAlt || !ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab))) {
      return;
    }
    if (const TabStop* target = next(!io.KeyShift)) {
      focus(*target);
    }
  }

  // The stop after (or before) the focused one among those of its root window; a
  // focus not shown yet is shown where it is; with none, the first (or last) stop of
  // the window drawn last.
  const TabStop* next(bool forward) const {
    const ImGuiContext& g = *GImGui;
    const ImGuiID focused = g.ActiveId != 0 ? g.ActiveId : g.NavId;
    const auto at = std::ranges::find(previous_, focused, &TabStop::id);
    ImGuiWindow* root = at != previous_.end() ? at->window->RootWindow
                        : previous_.empty()   ? nullptr
                                              : previous_.back().window->RootWindow;
    std::vector<const TabStop*> ring;
    for (const auto& stop : previous_) {
      if (stop.window->RootWindow == root) {
        ring.push_back(&stop);
      }
    }
    if (ring.empty()) {
      return nullptr;
    }
    const auto here = std::ranges::find(ring, focused, &TabStop::id);
    if (here == ring.end()) {
      return forward ? ring.front() : ring.back();
    }
    if (!shown(focused) && g.ActiveId == 0) {
      return *here;
    }
    const auto n = static_cast<std::ptrdiff_t>(ring.size());
    const std::ptrdiff_t i = here - ring.begin();
    return ring[static_cast<std::size_t>((i + (forward ? 1 : n - 1)) % n)];
  }

  void focus(const TabStop& stop) {
    ImGuiContext& g = *GImGui;
    if (g.ActiveId != 0 && g.ActiveId != stop.id) {
      ImGui::ClearActiveID();  // Tab leaves a text field
    }
    if (g.NavWindow != stop.window) {
      ImGui::FocusWindow(stop.window);
    }
    ImGui::SetFocusID(stop.id, stop.window);
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;  // the pointer's hover gives way until it moves
    shown_ = true;
    if (stop.text_input) {
      // As the toolkit's own tabbing does: the input takes the keys from the next frame.
      g.NavNextActivateId = stop.id;
      g.NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
    }
    ImGui::ScrollToRect(stop.window, stop.rect,
                        ImGuiScrollFlags_KeepVisibleEdgeY | ImGuiScrollFlags_NoScrollParent);
  }

  ImGuiContext* context_ = nullptr;
  int frame_ = -1;
  bool shown_ = false;  // set by Tab, cleared by a click
  std::vector<TabStop> previous_;
  std::vector<TabStop> current_;
};

TabOrder& tab_order() {
  static TabOrder order;
  return order;
}

bool pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

}  // namespace

void tab_stop(ImGuiID id, const Rect& rect, bool text_input) {
  tab_order().add({id, ImGui::GetCurrentWindow(), {rect.min, rect.max}, text_input});
}

bool keyboard_activated(ImGuiID id) {
  const ImGuiContext& g = *GImGui;
  const auto idle_or = [id](ImGuiID active) { return active == 0 || active == id; };
  return tab_order().shown(id) && idle_or(g.ActiveId) && idle_or(g.ActiveIdPreviousFrame) &&
         (pressed(ImGuiKey_Space) || pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter));
}

void paint_focus_ring(ImGuiID id, const Rect& rect) {
  const ImGuiContext& g = *GImGui;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Not over a sheet that took the focus to another root window.
  if (!tab_order().shown(id) || g.NavWindow == nullptr ||
      g.NavWindow->RootWindow != window->RootWindow) {
    return;
  }
  const float s = UI_SCALE;
  const float gap = 3 * s;
  const Rect ring{{rect.min.x - gap, rect.min.y - gap}, {rect.max.x + gap, rect.max.y + gap}};
  // Square items are round or nearly so (the connect and send buttons, icon buttons);
  // the others are rows, cards and pills.
  const float side = std::min(rect.width(), rect.height());
  const bool square = std::abs(rect.width() - rect.height()) < 1;
  const float radius = (square ? side / 2 : std::min(side / 2, 16 * s)) + gap;
  // On top of the item's own painting, which follows this call, within its window.
  ImDrawList& list = *ImGui::GetForegroundDrawList();
  list.PushClipRect(window->ClipRect.Min, window->ClipRect.Max);
  stroke_rect(list, ring, current_palette().accent, CornerRadii::all(std::round(radius)), 2);
  list.PopClipRect();
}

}  // namespace quorvanet::gui
