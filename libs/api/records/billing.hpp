/*
 * Each struct pairs plain members with a json_record table that ties JSON keys to them, and the
 * table decides what is read. PlansResponse holds plans and each plan holds its payment methods,
 * so a nested entry without a required key fails the read of the whole reply. A defaulted key that
 * is absent leaves the member's initializer in place. The order of a table counts too, because a
 * record may also arrive as an array, which is read by position.
 */
#pragma once

// The service's offer (plans with their prices and payment methods) and the replies
// to a checkout and a redeemed code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"

namespace qn::api {

// The currency of a plan that names none.
inline std::string default_currency() { return "USD"; }

// The id is the one text a method must have, since CheckoutRequest sends it back as
// payment_method. The optional texts end as none both when the key is absent and when it is null.
struct PaymentMethod {
  std::string id;
  std::string label;
  std::optional<std::string> comment;
  std::optional<std::string> icon;
  std::optional<std::string> subtitle;
  std::optional<std::string> badge;

  friend bool operator==(const PaymentMethod&, const PaymentMethod&) = default;
  // The table stands below the members because the initializer of a static member sees just the
  // names the class has declared so far.
  static constexpr auto json_record =
      json::record<PaymentMethod>("PaymentMethod", json::required("id", &PaymentMethod::id),
                                  json::defaulted("label", &PaymentMethod::label),
                                  json::defaulted("comment", &PaymentMethod::comment),
                                  json::defaulted("icon", &PaymentMethod::icon),
                                  json::defaulted("subtitle", &PaymentMethod::subtitle),
                                  json::defaulted("badge", &PaymentMethod::badge));
};

// {"id":1,"slug":"pro"} is already a full plan: price 0, currency "USD", 0 days and empty lists.
// The slug is required because a checkout names the plan by it.
struct Plan {
  std::int64_t id = 0;
  std::string name;
  std::string slug;
  double price = 0;
  // An explicit null is refused rather than turned into the default, as the member is a plain
  // string.
  std::string currency = default_currency();  // also when read without the key
  std::uint32_t duration_days = 0;
  // None is distinct from 0: it means the service gave no number.
  std::optional<std::int64_t> devices;
  std::vector<std::string> features;
  std::vector<PaymentMethod> payment_methods;
  std::optional<double> price_per_month;
  std::optional<std::int64_t> save_pct;

  // Compares member by member, so prices match only when the doubles are equal, with no tolerance.
  friend bool operator==(const Plan&, const Plan&) = default;
  static constexpr auto json_record = json::record<Plan>(
      "Plan", json::required("id", &Plan::id), json::defaulted("name", &Plan::name),
      json::required("slug", &Plan::slug), json::defaulted("price", &Plan::price),
      json::defaulted("currency", &Plan::currency),
      json::defaulted("duration_days", &Plan::duration_days),
      json::defaulted("devices", &Plan::devices), json::defaulted("features", &Plan::features),
      json::defaulted("payment_methods", &Plan::payment_methods),
      json::defaulted("price_per_month", &Plan::price_per_month),
      json::defaulted("save_pct", &Plan::save_pct));
};

// {} reads as an empty offer, not as an error.
struct PlansResponse {
  std::vector<Plan> plans;

  friend bool operator==(const PlansResponse&, const PlansResponse&) = default;
  static constexpr auto json_record =
      json::record<PlansResponse>("PlansResponse", json::defaulted("plans", &PlansResponse::plans));
};

// Without the key the read fails, and decode_reply then gives BadResponse instead of an empty URL.
// An empty string that was sent does pass.
struct CheckoutResponse {
  std::string redirect_url;

  friend bool operator==(const CheckoutResponse&, const CheckoutResponse&) = default;
  static constexpr auto json_record = json::record<CheckoutResponse>(
      "CheckoutResponse", json::required("redirect_url", &CheckoutResponse::redirect_url));
};

// Both keys may be absent, so a reply of {} still counts as a redeemed code, with an empty slug
// and 0 days.
struct RedeemResponse {
  std::string plan_slug;
  std::uint32_t duration_days = 0;

  friend bool operator==(const RedeemResponse&, const RedeemResponse&) = default;
  static constexpr auto json_record = json::record<RedeemResponse>(
      "RedeemResponse", json::defaulted("plan_slug", &RedeemResponse::plan_slug),
      json::defaulted("duration_days", &RedeemResponse::duration_days));
};

}  // namespace qn::api
