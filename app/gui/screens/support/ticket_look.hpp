#pragma once

// How a ticket's status and category read: the badge's text and colours, the
// category's label. Both compare the service's texts byte for byte.

#include <string_view>

#include "entry/args.hpp"
#include "gui/theme/palette.hpp"

namespace quorvanet::gui {

struct TicketStatusLook {
  std::string_view text_key;
  Color Palette::*fill;
  Color Palette::*ink;  // the text and the dot
};

// "closed" and "answered" have looks of their own; every other status is open.
TicketStatusLook ticket_status_look(std::string_view status);

// The label of one of the four categories, else the one of "other".
std::string_view ticket_category_label(entry::Lang lang, std::string_view category);

}  // namespace quorvanet::gui
