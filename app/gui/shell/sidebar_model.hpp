#pragma once

// What the sidebar shows for an App state, apart from drawing it: the rows with
// their badges and selection, the plan label, the promotion card and the status.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/shell/app.hpp"
#include "gui/theme/color.hpp"
#include "gui/theme/palette.hpp"

namespace quorvanet::gui {

struct NavRow {
  Screen screen;
  std::string_view icon;
  std::string_view label_key;
  std::optional<std::size_t> badge;
  std::optional<std::string_view> caption_key;  // a section caption above the row
};

std::vector<NavRow> nav_rows(const App& app);
// Support stays lit on its ticket screens, Settings on Route and Bypass.
bool row_selected(const NavRow& row, const Screen& current);

struct TextLook {
  std::string text;
  Color color;
};
TextLook plan_label(const App& app, const Palette& palette);

struct Promo {
  std::string title;
  std::string subtitle;
  bool trial = false;  // the click starts the trial; else it opens Payment
};
Promo promo_of(const App& app);

struct StatusLook {
  Color dot;
  std::string_view key;
  bool halo = false;
};
StatusLook status_look(const App& app, const Palette& palette);

}  // namespace quorvanet::gui
