/*
 * Keeps the user's own routing rules, one list for domains and one for networks, with the same
 * steps for both. section_of binds a kind to its list, input field and error flag by reference, so
 * a change there reaches the App itself. Typed text is trimmed, checked and normalized before it
 * is compared with the list, and the routing is saved only after the list has really changed.
 */
#include <algorithm>

#include "backend/custom_rules.hpp"
#include "base/text.hpp"
#include "gui/shell/app.hpp"

namespace quorvanet::gui {

namespace {

struct RuleSection {
  std::vector<std::string>& list;
  std::string& input;
  bool& invalid;
};

RuleSection section_of(App& app, App::RuleKind kind) {
  if (kind == App::RuleKind::Domains) {
    return {app.config.custom_domains, app.custom_rules.domain_input,
            app.custom_rules.domain_invalid};
  }
  return {app.config.custom_cidrs, app.custom_rules.cidr_input, app.custom_rules.cidr_invalid};
}

// The stored form of an accepted text; none when the kind refuses it.
std::optional<std::string> stored_rule(App::RuleKind kind, std::string_view typed) {
  if (kind == App::RuleKind::Networks) {
    if (!qn::backend::is_valid_cidr(typed)) {
      return std::nullopt;
    }
    return qn::backend::normalize_cidr(typed);
  }
  if (!qn::backend::is_valid_domain(typed)) {
    return std::nullopt;
  }
  // The prefix goes after the check, so an accepted "*.Example.com" is stored as "example.com" and
  // counts as a duplicate of it.
  if (typed.starts_with("*.")) {
    typed.remove_prefix(2);
  }
  return qn::to_lower(typed);
}

}  // namespace

void App::add_custom_rule(RuleKind kind) {
  const RuleSection section = section_of(*this, kind);
  const std::string_view typed = qn::trim_white_space(section.input);
  if (typed.empty()) {
    return;
  }
  std::optional<std::string> rule = stored_rule(kind, typed);
  if (!rule) {
    section.invalid = true;
    return;
  }
  section.invalid = false;
  // typed is a view into this string, so the rule has to be built before the field is emptied.
  section.input.clear();
  // A duplicate only empties the field.
  if (std::ranges::find(section.list, *rule) == section.list.end()) {
    section.list.push_back(std::move(*rule));
    save_routing_change();
  }
}

void App::remove_custom_rule(RuleKind kind, std::size_t index) {
  std::vector<std::string>& list = section_of(*this, kind).list;
  if (index >= list.size()) {
    return;
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  save_routing_change();
}

}  // namespace quorvanet::gui
