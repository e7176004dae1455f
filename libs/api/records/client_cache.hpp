#pragma once

// Records that live only in the client's cache files: the routing list in use
// (routing_list.json), the freshness of the ad-block list (adblock.json) and the
// traffic counters (usage.json).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/records/routing.hpp"
#include "base/json/record.hpp"

namespace qn::api {

struct RoutingListCache {
  std::string slug;              // the name the client asked for
  std::uint64_t fetched_at = 0;  // seconds since 1970-01-01 UTC
  std::vector<RoutingRule> rules;

  friend bool operator==(const RoutingListCache&, const RoutingListCache&) = default;
  static constexpr auto json_record = json::record<RoutingListCache>(
      "RoutingListCache", json::required("slug", &RoutingListCache::slug),
      json::required("fetched_at", &RoutingListCache::fetched_at),
      json::required("rules", &RoutingListCache::rules));
};

struct AdblockMeta {
  std::optional<std::string> etag;  // without its quotes
  std::uint64_t fetched_at = 0;

  friend bool operator==(const AdblockMeta&, const AdblockMeta&) = default;
  static constexpr auto json_record =
      json::record<AdblockMeta>("AdblockMeta", json::nullable("etag", &AdblockMeta::etag),
                                json::required("fetched_at", &AdblockMeta::fetched_at));
};

// Bytes through the tunnel; down = received, up = sent.
struct Usage {
  std::uint64_t today_down = 0;
  std::uint64_t today_up = 0;
  std::uint64_t month_down = 0;
  std::uint64_t month_up = 0;
  std::uint64_t total_down = 0;
  std::uint64_t total_up = 0;
  std::int64_t day = 0;    // whole days since 1970-01-01 UTC
  std::int64_t month = 0;  // UTC year * 12 + month (1 to 12)

  friend bool operator==(const Usage&, const Usage&) = default;
  static constexpr auto json_record = json::record<Usage>(
      "Usage", json::defaulted("today_down", &Usage::today_down),
      json::defaulted("today_up", &Usage::today_up),
      json::defaulted("month_down", &Usage::month_down),
      json::defaulted("month_up", &Usage::month_up),
      json::defaulted("total_down", &Usage::total_down),
      json::defaulted("total_up", &Usage::total_up), json::defaulted("day", &Usage::day),
      json::defaulted("month", &Usage::month));
};

// The text of usage.json.
inline std::string serialize_usage(const Usage& usage) { return json::to_text(usage); }

}  // namespace qn::api
