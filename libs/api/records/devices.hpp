/*
 * Reads four independent replies, of which DevicesResponse alone nests another record. As no key
 * is required, {} reads as a valid value of each type, with zeros, false flags and empty texts. A
 * successful read therefore says nothing about whether the service sent the data, and users of
 * these records have to check for empty texts themselves. A value of the wrong type is still an
 * error and fails the whole reply.
 */
#pragma once

// The account's devices, the one-time pairing code, the Happ subscription link and
// the referral data. Every field has a default.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"

namespace qn::api {

// One entry of DevicesResponse. {} gives id 0, no name, an empty source and both flags false.
struct DeviceInfo {
  std::int64_t id = 0;
  // None for a device without a name, which stays distinct from a name sent as an empty string.
  std::optional<std::string> name;
  std::optional<std::string> platform;
  std::string source;  // refuses null, unlike name and platform
  // An age relative to the moment of the reply, not a point in time, so a kept record grows stale.
  std::int64_t seen_ago = 0;
  bool active = false;
  bool current = false;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
  // New keys belong at the end: in the array form the position picks the member, so one put in the
  // middle would shift those behind it.
  static constexpr auto json_record =
      json::record<DeviceInfo>("DeviceInfo", json::defaulted("id", &DeviceInfo::id),
                               json::defaulted("name", &DeviceInfo::name),
                               json::defaulted("platform", &DeviceInfo::platform),
                               json::defaulted("source", &DeviceInfo::source),
                               json::defaulted("seen_ago", &DeviceInfo::seen_ago),
                               json::defaulted("active", &DeviceInfo::active),
                               json::defaulted("current", &DeviceInfo::current));
};

// The limit and the flag enforced are read independently. Nothing here compares the limit with the
// number of devices, and the list may be longer than it.
struct DevicesResponse {
  // 0 is also what an absent key gives, so on its own it does not tell a limit of none from an
  // unstated one.
  std::int64_t limit = 0;
  bool enforced = false;
  std::vector<DeviceInfo> devices;

  friend bool operator==(const DevicesResponse&, const DevicesResponse&) = default;
  static constexpr auto json_record = json::record<DevicesResponse>(
      "DevicesResponse", json::defaulted("limit", &DevicesResponse::limit),
      json::defaulted("enforced", &DevicesResponse::enforced),
      json::defaulted("devices", &DevicesResponse::devices));
};

// Both times come from the service as they are; neither is worked out from the other here. An
// absent code reads as an empty string.
struct PairCode {
  std::string code;
  std::int64_t ttl_minutes = 0;
  std::int64_t expires_in = 0;

  friend bool operator==(const PairCode&, const PairCode&) = default;
  static constexpr auto json_record =
      json::record<PairCode>("PairCode", json::defaulted("code", &PairCode::code),
                             json::defaulted("ttl_minutes", &PairCode::ttl_minutes),
                             json::defaulted("expires_in", &PairCode::expires_in));
};

// An absent url reads as empty and passes, unlike the required redirect_url of CheckoutResponse.
struct HappLink {
  std::string url;

  friend bool operator==(const HappLink&, const HappLink&) = default;
  static constexpr auto json_record =
      json::record<HappLink>("HappLink", json::defaulted("url", &HappLink::url));
};

// The texts and counters are taken as sent. The link is not built from the code, so either may be
// empty without the other.
struct ReferralInfo {
  std::string code;
  std::string link;
  std::string telegram_link;
  std::int64_t invited = 0;
  std::int64_t paid = 0;
  std::int64_t reward_days = 0;

  friend bool operator==(const ReferralInfo&, const ReferralInfo&) = default;
  static constexpr auto json_record =
      json::record<ReferralInfo>("ReferralInfo", json::defaulted("code", &ReferralInfo::code),
                                 json::defaulted("link", &ReferralInfo::link),
                                 json::defaulted("telegram_link", &ReferralInfo::telegram_link),
                                 json::defaulted("invited", &ReferralInfo::invited),
                                 json::defaulted("paid", &ReferralInfo::paid),
                                 json::defaulted("reward_days", &ReferralInfo::reward_days));
};

}  // namespace qn::api
