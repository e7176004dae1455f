/*
 * Decides what the payment screen offers and how prices read. The chosen plan and method are
 * looked up by identifier in the current plans, and a choice that is no longer there falls back to
 * a default instead of failing. The plan helpers return pointers into the caller's vector, which
 * are valid only while that vector is unchanged.
 */
#include "gui/screens/payment/payment_choice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvanet::gui {

namespace {

constexpr std::string_view thin_space = "\u2009";

// Rounded half away from zero, NaN as 0, and clamped before the conversion, which
// is undefined out of range.
std::int64_t whole_roubles(double amount) {
  // NaN compares false with everything, so it would pass both range checks below and reach the
  // conversion.
  if (std::isnan(amount)) {
    return 0;
  }
  const double rounded = std::round(amount);
  // 2^63 exactly; INT64_MAX as a double rounds up to it.
  constexpr double limit = 9223372036854775808.0;
  // `>=` here but `<` below: 2^63 does not fit an int64, while -2^63 does.
  if (rounded >= limit) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (rounded < -limit) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(rounded);
}

std::string grouped_roubles(std::int64_t value) {
  // Unsigned, so that the lowest value has a magnitude too.
  const std::uint64_t magnitude =
      value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  const std::string digits = std::to_string(magnitude);
  std::string out = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A space goes in wherever the digits still to come are a multiple of three. For 1234567 that
    // is before the 2 and the 5, giving 1 234 567.
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      out += thin_space;
    }
    out += digits[i];
  }
  return out + " \u20BD";
}

// Methods the screen leaves out; a plan with nothing but these gets the website entry.
bool is_hidden_method(std::string_view id) {
  return id == "trial" || id == "apple_iap" || id == "google_play";
}

}  // namespace

std::string format_price(std::string_view currency, double amount) {
  // Roubles are shown in whole units with the sign behind, so 1499.5 becomes 1 500 ₽. The other
  // branch keeps two decimals and puts the sign in front, as in €9.50.
  if (currency == "RUB") {
    return grouped_roubles(whole_roubles(amount));
  }
  std::string_view sign = "$";
  if (currency == "EUR") {
    sign = "€";
  } else if (currency == "GBP") {
    sign = "£";
  }
  return fmt::format("{}{:.2f}", sign, amount);
}

const qn::api::Plan* longest_plan(const std::vector<qn::api::Plan>& plans) {
  const qn::api::Plan* longest = nullptr;
  for (const auto& plan : plans) {
    // `>=` lets the later plan win a tie: of 30, 365 and 365 days the third is returned. No plans
    // give null.
    if (!longest || plan.duration_days >= longest->duration_days) {
      longest = &plan;
    }
  }
  return longest;
}

const qn::api::Plan* best_value_plan(const std::vector<qn::api::Plan>& plans) {
  // A single plan has nothing to be compared with, so it gets no distinction.
  return plans.size() > 1 ? longest_plan(plans) : nullptr;
}

std::vector<qn::api::PaymentMethod> visible_payment_methods(const qn::api::Plan& plan) {
  std::vector<qn::api::PaymentMethod> methods;
  for (const auto& method : plan.payment_methods) {
    if (!is_hidden_method(method.id)) {
      methods.push_back(method);
    }
  }
  // Guarantees at least one method, which makes index 0 valid in payment_methods_for_plan.
  // start_checkout recognises this entry by its id.
  if (methods.empty()) {
    qn::api::PaymentMethod web;
    web.id = "web";
    web.icon = "web";
    methods.push_back(std::move(web));
  }
  return methods;
}

std::optional<PaymentChoice> payment_methods_for_plan(
    const std::vector<qn::api::Plan>& plans, const std::optional<std::string>& selected_plan,
    const std::optional<std::string>& selected_method) {
  const qn::api::Plan* plan = nullptr;
  if (selected_plan) {
    const auto found = std::ranges::find(plans, *selected_plan, &qn::api::Plan::slug);
    plan = found != plans.end() ? &*found : nullptr;
  }
  // Reached both without a selection and with a slug the plans no longer contain; only an empty
  // plan list gives no choice at all.
  if (!plan) {
    plan = longest_plan(plans);
  }
  if (!plan) {
    return std::nullopt;
  }
  PaymentChoice choice{*plan, visible_payment_methods(*plan), 0};
  if (selected_method) {
    const auto found =
        std::ranges::find(choice.methods, *selected_method, &qn::api::PaymentMethod::id);
    // A method that is hidden or not offered by this plan leaves the index at 0, the first visible
    // one. This happens when the plan changes after a method was picked.
    if (found != choice.methods.end()) {
      choice.method = static_cast<std::size_t>(found - choice.methods.begin());
    }
  }
  return choice;
}

}  // namespace quorvanet::gui
