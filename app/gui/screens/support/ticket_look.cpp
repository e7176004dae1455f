/*
 * Maps a ticket's status and category texts to what the screens show. A status look holds a text
 * key and pointers to Palette members rather than colours, so the caller picks the colours from
 * the palette in use when it paints.
 */
#include "gui/screens/support/ticket_look.hpp"

#include <array>
#include <utility>

#include "i18n/tr.hpp"

namespace quorvanet::gui {

TicketStatusLook ticket_status_look(std::string_view status) {
  if (status == "closed") {
    return {"support_status_closed", &Palette::success_tint, &Palette::success};
  }
  if (status == "answered") {
    return {"support_status_answered", &Palette::accent_tint, &Palette::accent};
  }
  // "Closed" with a capital would end up here too, since the comparison is exact.
  return {"support_status_open", &Palette::warning_tint, &Palette::warning};
}

std::string_view ticket_category_label(entry::Lang lang, std::string_view category) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> labels{{
      {"connection", "support_cat_connection"},
      {"billing", "support_cat_billing"},
      {"account", "support_cat_account"},
      {"other", "support_cat_other"},
  }};
  for (const auto& [key, text_key] : labels) {
    if (key == category) {
      return i18n::tr(lang, text_key);
    }
  }
  return i18n::tr(lang, "support_cat_other");
}

}  // namespace quorvanet::gui
