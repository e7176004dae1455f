/*
 * Decides, from the premium flag and loaded data and without drawing, which offer the plan card
 * makes and whether the bell has a dot.
 */
#include <algorithm>

#include "gui/screens/home/home_compact.hpp"
#include "gui/shell/app.hpp"

namespace quorvanet::gui {

PlanCard plan_card_kind(bool premium, const Loadable<std::vector<qn::api::Plan>>& plans) {
  if (premium) {
    return PlanCard::Active;
  }
  const auto* loaded = loaded_value(plans);
  // The null test must stay first: it guards the dereference.
  if (!loaded || find_trial_offer(*loaded)) {
    return PlanCard::Trial;
  }
  return PlanCard::Upgrade;
}

bool has_open_ticket(const Loadable<std::vector<qn::api::SupportTicket>>& tickets) {
  const auto* loaded = loaded_value(tickets);
  return loaded && std::ranges::any_of(*loaded, [](const qn::api::SupportTicket& ticket) {
           return ticket.status != "closed";
         });
}

}  // namespace quorvanet::gui
