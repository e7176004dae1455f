/*
 * Turns the connection state and a pair of instants into the translated, ready-to-draw texts
 * around the connect button. Both functions compute their result afresh from their arguments, so a
 * caller has to ask again when the state, the language or the time changes.
 */
#include "gui/screens/home_status.hpp"

#include <fmt/format.h>

#include "gui/palette.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

StatusTexts connection_status_texts(const App& app, bool compact) {
  const Palette& palette = current_palette();
  auto texts = [&](std::string_view eyebrow, std::string_view sub, Color color) {
    return StatusTexts{std::string(i18n::tr(app.lang, eyebrow)),
                       std::string(i18n::tr(app.lang, sub)), color};
  };
  if (std::holds_alternative<connection::Connected>(app.connection)) {
    return texts("home_status_eyebrow_connected", "home_status_secure", palette.success);
  }
  if (std::holds_alternative<connection::Connecting>(app.connection)) {
    return texts("home_status_eyebrow_connecting", "home_status_connecting_sub", palette.accent);
  }
  // Whatever is neither Connected nor Connecting ends up here, including any alternative added to
  // the variant later.
  return texts("home_status_eyebrow_disconnected",
               compact ? "home_status_unprotected_compact" : "home_status_unprotected",
               palette.text_muted);
}

std::string uptime_text(Instant since, Instant now) {
  // Clamped before formatting, since a negative count would print minus signs in the fields.
  const auto elapsed = now > since ? now - since : Instant::duration::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  // 3725 seconds give 01:02:05, and 360000 give 100:00:00.
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

}  // namespace quorvanet::gui
