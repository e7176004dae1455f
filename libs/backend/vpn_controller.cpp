/*
 * Text helpers for the controllers: one renders a preparation error for debugging, the other
 * splits comma lists.
 */
#include "backend/vpn_controller.hpp"

#include "base/text.hpp"

namespace qn::backend {

std::string debug_text(const PrepareError& error) {
  if (const auto* failed = std::get_if<PrepareError::Failed>(&error.reason)) {
    return "Failed(" + debug_str(failed->text) + ")";
  }
  return "Denied";
}

std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> pieces;
  for (;;) {
    const auto comma = text.find(',');
    // Without a comma this takes all that is left; "a, ,b" gives "a" and "b".
    const auto piece = trim_white_space(text.substr(0, comma));
    if (!piece.empty()) {
      pieces.emplace_back(piece);
    }
    if (comma == std::string_view::npos) {
      return pieces;
    }
    text.remove_prefix(comma + 1);
  }
}

}  // namespace qn::backend
