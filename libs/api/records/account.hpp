/*
 * Declares the account records as plain structs, each with a compile-time json_record that ties
 * JSON keys to members and marks them required or defaulted. UserPlan sits inside both User and
 * AuthUser, and AuthUser inside AuthResponse, so a change to the plan's keys reaches the profile
 * and the sign-in reply alike. Equality compares every member and picks up a new field by itself,
 * while json_record must be extended by hand.
 */
#pragma once

// The signed-in account: the profile (`User`, cached as profile.json), its plan, the
// subscription status and the sign-in reply.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/record.hpp"

namespace qn::api {

// No key is required here, so name and slug can be empty strings; code that needs a plan's
// identity has to allow for that.
struct UserPlan {
  std::string name;
  std::string slug;
  std::optional<std::string> speed_limit;
  // Optional keeps an absent number apart from a real 0; the same holds for data_limit_gb.
  std::optional<std::int64_t> devices;
  std::optional<std::int64_t> data_limit_gb;
  // Held as the text received: nothing here parses it or checks that it is a date.
  std::optional<std::string> expires_at;
  std::optional<std::string> time_left;

  friend bool operator==(const UserPlan&, const UserPlan&) = default;
  static constexpr auto json_record =
      json::record<UserPlan>("UserPlan", json::defaulted("name", &UserPlan::name),
                             json::defaulted("slug", &UserPlan::slug),
                             json::defaulted("speed_limit", &UserPlan::speed_limit),
                             json::defaulted("devices", &UserPlan::devices),
                             json::defaulted("data_limit_gb", &UserPlan::data_limit_gb),
                             json::defaulted("expires_at", &UserPlan::expires_at),
                             json::defaulted("time_left", &UserPlan::time_left));
};

// Only id is required, so a profile can carry nothing else. Because equality covers usage and plan
// too, two reads of the same account differ as soon as data_used_mb moves.
struct User {
  std::int64_t id = 0;
  std::optional<std::string> email;
  std::optional<std::string> role;
  std::optional<bool> is_active;
  std::optional<std::int64_t> data_used_mb;
  std::optional<std::string> vless_uuid;
  // Absent as a whole when there is no plan, which is different from a UserPlan whose fields are
  // all empty.
  std::optional<UserPlan> plan;

  friend bool operator==(const User&, const User&) = default;
  static constexpr auto json_record = json::record<User>(
      "User", json::required("id", &User::id), json::defaulted("email", &User::email),
      json::defaulted("role", &User::role), json::defaulted("is_active", &User::is_active),
      json::defaulted("data_used_mb", &User::data_used_mb),
      json::defaulted("vless_uuid", &User::vless_uuid), json::defaulted("plan", &User::plan));
};

// Unlike `User::is_active`, the two flags here refuse null.
struct UserStatus {
  // A plain bool cannot tell a missing key from false: both read as not active, and is_premium
  // works the same way.
  bool is_active = false;
  std::optional<std::string> plan_expires_at;
  std::optional<std::string> plan_time_left;
  bool is_premium = false;
  std::optional<std::string> trial_message;

  friend bool operator==(const UserStatus&, const UserStatus&) = default;
  static constexpr auto json_record =
      json::record<UserStatus>("UserStatus", json::defaulted("is_active", &UserStatus::is_active),
                               json::defaulted("plan_expires_at", &UserStatus::plan_expires_at),
                               json::defaulted("plan_time_left", &UserStatus::plan_time_left),
                               json::defaulted("is_premium", &UserStatus::is_premium),
                               json::defaulted("trial_message", &UserStatus::trial_message));
};

// A narrower form of User with the same required id; role, usage and vless_uuid are not part of
// it.
struct AuthUser {
  std::int64_t id = 0;
  std::optional<std::string> email;
  std::optional<UserPlan> plan;

  friend bool operator==(const AuthUser&, const AuthUser&) = default;
  static constexpr auto json_record = json::record<AuthUser>(
      "AuthUser", json::required("id", &AuthUser::id), json::defaulted("email", &AuthUser::email),
      json::defaulted("plan", &AuthUser::plan));
};

// Both keys are required, so a sign-in reply without a token or a user does not yield a
// half-filled record.
struct AuthResponse {
  std::string token;
  AuthUser user;

  friend bool operator==(const AuthResponse&, const AuthResponse&) = default;
  static constexpr auto json_record =
      json::record<AuthResponse>("AuthResponse", json::required("token", &AuthResponse::token),
                                 json::required("user", &AuthResponse::user));
};

}  // namespace qn::api
