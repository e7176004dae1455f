/*
 * Reads rule lists in three levels, from the response through named sets down to single rules, and
 * separately the update offer. A rule without its type or value fails the whole response.
 * RoutingRule also serves the client's own cache, where RoutingListCache stores a set's rules, so
 * a change to its keys alters the format of routing_list.json as well.
 */
#pragma once

// The service's named routing rule lists and its update offer for the client.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"

namespace qn::api {

// Read and kept whatever its type; the client acts on "domain_suffix" and "ip_cidr".
struct RoutingRule {
  // Free text rather than an enum, so a type added by the service does not break the read of the
  // whole list.
  std::string type;
  std::string value;

  friend bool operator==(const RoutingRule&, const RoutingRule&) = default;
  static constexpr auto json_record =
      json::record<RoutingRule>("RoutingRule", json::required("type", &RoutingRule::type),
                                json::required("value", &RoutingRule::value));
};

// The slug is required because a list is picked by it. Absent rules read as an empty list here,
// while RoutingListCache insists on the key.
struct RoutingRuleSet {
  std::string slug;
  std::vector<RoutingRule> rules;
  std::optional<std::string> updated_at;  // opaque

  friend bool operator==(const RoutingRuleSet&, const RoutingRuleSet&) = default;
  static constexpr auto json_record =
      json::record<RoutingRuleSet>("RoutingRuleSet", json::required("slug", &RoutingRuleSet::slug),
                                   json::defaulted("rules", &RoutingRuleSet::rules),
                                   json::defaulted("updated_at", &RoutingRuleSet::updated_at));
};

// Nothing here rejects two sets with the same slug; the list keeps the order and entries of the
// JSON.
struct RoutingRulesResponse {
  std::vector<RoutingRuleSet> lists;

  friend bool operator==(const RoutingRulesResponse&, const RoutingRulesResponse&) = default;
  static constexpr auto json_record = json::record<RoutingRulesResponse>(
      "RoutingRulesResponse", json::defaulted("lists", &RoutingRulesResponse::lists));
};

// {} means that there is no update. The flag and the details are independent, so update_available
// may be true while the version or update_url is none.
struct AppUpdate {
  bool update_available = false;
  std::optional<std::int64_t> version_code;
  std::optional<std::string> version_name;
  std::optional<std::string> release_notes;
  std::optional<std::string> update_url;
  bool is_mandatory = false;

  friend bool operator==(const AppUpdate&, const AppUpdate&) = default;
  static constexpr auto json_record = json::record<AppUpdate>(
      "AppUpdate", json::defaulted("update_available", &AppUpdate::update_available),
      json::defaulted("version_code", &AppUpdate::version_code),
      json::defaulted("version_name", &AppUpdate::version_name),
      json::defaulted("release_notes", &AppUpdate::release_notes),
      json::defaulted("update_url", &AppUpdate::update_url),
      json::defaulted("is_mandatory", &AppUpdate::is_mandatory));
};

}  // namespace qn::api
