#pragma once

// Small pieces the devices, payment, redeem and support screens share: an inset
// column, vertical gaps, text records, translated texts, a clickable row and
// releasing the active text field.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/fonts/font_family.hpp"
#include "gui/text/text_spec.hpp"
#include "gui/widgets/response.hpp"

namespace quorvanet::gui {

class App;

// Logical points; the frame scales and rounds them.
struct FrameMargins {
  float left;
  float right;
  float top;
  float bottom;
};

// Runs `draw` in a column of the current window inset by the margins, so that
// full-width widgets inside end at the right margin.
void inset_frame(const FrameMargins& margins, const std::function<void()>& draw);

// An empty vertical space of `points` × UI_SCALE (negative moves up).
void gap(float points);

// A left-aligned text run without letter spacing; `size` in points before scaling.
TextSpec text_spec(std::string_view text, Weight weight, float size, Color color,
                   std::optional<float> wrap_width = std::nullopt);

// The text of `key` in the client's language, owned as a TextSpec holds it.
std::string tr_text(const App& app, std::string_view key);

// A rectangle at the cursor that senses clicks, with the pointing hand on hover.
Response clickable(std::string_view id, float width, float height);

// An App change that empties a field's text while the field is active: ImGui would
// otherwise write its own copy of the old text back. Safe without a GUI context.
void release_active_field();

}  // namespace quorvanet::gui
