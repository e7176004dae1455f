/*
 * Derives the account tab's short texts and link targets from the app's records, falling back step
 * by step when a record is absent. The initials come from the e-mail's local part, which is first
 * cut into pieces at its separators.
 */
#include "gui/screens/account/account_texts.hpp"

#include <vector>

#include "base/build_info.hpp"
#include "base/text.hpp"
#include "base/upper_case.hpp"
#include "i18n/site.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

// The pieces are views into local_part's text, which must outlive them.
std::vector<std::string_view> name_pieces(std::string_view local_part) {
  std::vector<std::string_view> pieces;
  while (!local_part.empty()) {
    const std::size_t cut = local_part.find_first_of("._-+");
    // A cut at 0 means a leading or doubled separator, and no empty piece is kept: "a..b" gives
    // "a" and "b".
    if (cut != 0) {
      // Without a separator, cut is npos and substr takes the rest.
      pieces.push_back(local_part.substr(0, cut));
    }
    if (cut == std::string_view::npos) {
      break;
    }
    local_part.remove_prefix(cut + 1);
  }
  return pieces;
}

std::string capitalised(std::string_view text) {
  // Taken by UTF-8 character, not by byte, so an accented or Cyrillic first letter stays whole.
  const std::string_view first = qn::utf8_prefix(text, 1);
  return qn::to_upper(first) + std::string(text.substr(first.size()));
}

}  // namespace

std::string account_email(const App& app) {
  if (app.user && app.user->email) {
    return *app.user->email;
  }
  return app.config.email.value_or("");
}

std::string_view email_local_part(std::string_view email) {
  return email.substr(0, email.find('@'));
}

std::string account_initials(std::string_view local_part) {
  const auto pieces = name_pieces(local_part);
  if (pieces.empty()) {
    return "QN";
  }
  if (pieces.size() == 1) {
    return qn::to_upper(qn::utf8_prefix(pieces[0], 2));
  }
  // Pieces after the second do not count: "ann.b.cole" gives "AB".
  return qn::to_upper(std::string(qn::utf8_prefix(pieces[0], 1)) +
                      std::string(qn::utf8_prefix(pieces[1], 1)));
}

std::string premium_plan_description(const App& app) {
  if (const auto left = app.time_left()) {
    return capitalised(*left);
  }
  return capitalised(i18n::tr(app.lang, "unknown"));
}

std::string update_page(const qn::api::AppUpdate& update) {
  return update.update_url.value_or(website_page());
}

std::string website_page() { return std::string(qn::web_base); }

std::string_view website_host() { return i18n::host_of_url(qn::web_base); }

}  // namespace quorvanet::gui
