#pragma once

// What the account screen derives from the account records: the name, initials and
// plan texts, and the pages its rows open.

#include <optional>
#include <string>
#include <string_view>

#include "gui/shell/app.hpp"

namespace quorvanet::gui {

// The user's e-mail, else the remembered one, else empty.
std::string account_email(const App& app);
// Up to the first "@" (all of it without one).
std::string_view email_local_part(std::string_view email);
// The first letters of the first two pieces between ".", "_", "-" and "+", or the
// first two of the only piece, upper-cased; "QN" when no piece is left.
std::string account_initials(std::string_view local_part);
// A premium plan's time left with its first letter upper-cased, else "unknown".
std::string premium_plan_description(const App& app);
// Where the update row leads: the update's own address, else the web site.
std::string update_page(const qn::api::AppUpdate& update);
// The service's web site, and its host as the website row shows it.
std::string website_page();
std::string_view website_host();

}  // namespace quorvanet::gui
