#pragma once

// The rules of the Payment screen that need no window: prices as text, the plan
// that counts as best value, and which plan and method are chosen.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records/billing.hpp"

namespace quorvanet::gui {

// "1 490 ₽" (thin spaces between the groups), "€4.99", "£4.99", else "$4.99".
std::string format_price(std::string_view currency, double amount);

// The plan with the most days, the later one among equals; none for an empty list.
const qn::api::Plan* longest_plan(const std::vector<qn::api::Plan>& plans);
// The longest plan, marked only when there is more than one to compare.
const qn::api::Plan* best_value_plan(const std::vector<qn::api::Plan>& plans);

// The plan's methods the client can pay with here, in their order; a plan that has
// none left is paid on the website.
std::vector<qn::api::PaymentMethod> visible_payment_methods(const qn::api::Plan& plan);

struct PaymentChoice {
  qn::api::Plan plan;
  std::vector<qn::api::PaymentMethod> methods;  // never empty
  std::size_t method = 0;                       // index into methods

  const qn::api::PaymentMethod& selected_method() const { return methods[method]; }
};

// The selected plan (else the longest) and its selected method (else the first);
// none for an empty list. Copies, so that clicks may change the App meanwhile.
std::optional<PaymentChoice> payment_methods_for_plan(
    const std::vector<qn::api::Plan>& plans, const std::optional<std::string>& selected_plan,
    const std::optional<std::string>& selected_method);

}  // namespace quorvanet::gui
