#pragma once

// The three replies of an account refresh (profile, status, tickets), scripted on a
// test API server, and the events the refresh answers them with.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "backend/messages.hpp"
#include "base/json/codec.hpp"
#include "tests/fixtures/api_server.hpp"

namespace qn::backend::test {

// A record read from its JSON text, as the service sends it.
template <class T>
T record(std::string_view json) {
  auto value = json::from_text<T>(json);
  EXPECT_TRUE(value) << fmt::format("{:#}", value.error());
  return value ? std::move(*value) : T{};
}

inline constexpr std::string_view account_profile = R"({"id":7,"email":"user@example.com"})";
inline constexpr std::string_view account_status = R"({"is_active":true,"is_premium":false})";
inline constexpr std::string_view account_tickets = R"({"tickets":[{"slug":"t-9"}]})";

inline void script_account(qn::test::ApiServer& server) {
  server.script("/v1/user/profile", {qn::test::ScriptedReply::ok(std::string(account_profile))});
  server.script("/v1/user/status", {qn::test::ScriptedReply::ok(std::string(account_status))});
  server.script("/v1/support/tickets", {qn::test::ScriptedReply::ok(std::string(account_tickets))});
}

inline std::vector<BackendEvent> account_events() {
  return {event::Profile{record<api::User>(account_profile)},
          event::UserStatus{record<api::UserStatus>(account_status)},
          event::Tickets{record<api::SupportTicketsResponse>(account_tickets).tickets}};
}

// The request's path without the base URL's "/api" and without the query.
inline std::string path_of(const qn::test::RecordedRequest& request) {
  std::string path = request.target.substr(0, request.target.find('?'));
  return path.starts_with("/api") ? path.substr(4) : path;
}

}  // namespace qn::backend::test
