/*
 * Serves the family names from static storage, in Family's order, so family_index() can index the
 * returned span.
 */
#include "gui/fonts/font_family.hpp"

#include <array>

namespace quorvanet::gui {

std::span<const std::string_view> font_families() {
  static constexpr std::array<std::string_view, 6> names = {"jk400", "jk600",   "jk700",
                                                            "jk800", "mono400", "mono700"};
  return names;
}

}  // namespace quorvanet::gui
