#pragma once

// The compact layout's Home: brand header with the bell, status, the round connect
// button, uptime, current server, the plan card and the traffic card in one column.

#include <cstdint>
#include <vector>

#include "api/records/billing.hpp"
#include "api/records/support.hpp"
#include "gui/shell/app_types.hpp"

namespace quorvanet::gui {

// What the plan card offers; a Trial click starts the trial, the others open Payment.
enum class PlanCard : std::uint8_t { Active, Trial, Upgrade };
// Unknown plans offer the trial: `App::start_trial` falls back to Payment itself.
PlanCard plan_card_kind(bool premium, const Loadable<std::vector<qn::api::Plan>>& plans);

// The bell's dot: some loaded ticket is not "closed".
bool has_open_ticket(const Loadable<std::vector<qn::api::SupportTicket>>& tickets);

}  // namespace quorvanet::gui
