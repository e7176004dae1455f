// The account and catalogue reads: one GET each, with the token when one is stored.

#include <fmt/format.h>

#include "api/client.hpp"
#include "api/percent_encode.hpp"
#include "api/records/envelopes.hpp"

namespace qn::api {

// The final true asks for the token, as in the other reads here; the public lists pass false.
ApiResult<User> ApiClient::profile() {
  return request<User>(Method::Get, "/v1/user/profile", true);
}

ApiResult<UserStatus> ApiClient::user_status() {
  return request<UserStatus>(Method::Get, "/v1/user/status", true);
}

ApiResult<DevicesResponse> ApiClient::devices() {
  return request<DevicesResponse>(Method::Get, "/v1/user/devices", true);
}

ApiResult<ReferralInfo> ApiClient::referrals() {
  return request<ReferralInfo>(Method::Get, "/v1/referrals", true);
}

ApiResult<SupportTicketsResponse> ApiClient::tickets() {
  return request<SupportTicketsResponse>(Method::Get, "/v1/support/tickets", true);
}

ApiResult<TicketDetailResponse> ApiClient::ticket(std::string_view slug) {
  // Encoding keeps the slug inside its own parameter: "a&b" goes out as "a%26b" and cannot start a
  // second one.
  const std::string path = fmt::format("/v1/support/ticket?slug={}", percent_encode(slug));
  return request<TicketDetailResponse>(Method::Get, path, true);
}

ApiResult<PlansResponse> ApiClient::plans(std::string_view country) {
  std::string path = "/v1/billing/plans?platform=linux&multiplan=1";
  // An empty country leaves the parameter out altogether. The path already holds a "?", so the
  // addition starts with "&".
  if (!country.empty()) {
    path += "&country=" + percent_encode(country);
  }
  // The token goes along here too, although the country is the only thing the caller supplies.
  return request<PlansResponse>(Method::Get, path, true);
}

ApiResult<ServerListResponse> ApiClient::servers() {
  return request<ServerListResponse>(Method::Get, "/v1/servers", true);
}

ApiResult<CountryListResponse> ApiClient::countries() {
  return request<CountryListResponse>(Method::Get, "/v1/countries", true);
}

ApiResult<ConnectResponse> ApiClient::connect(std::string_view country) {
  // Unlike in plans, the parameter is always sent, so an empty country goes out as "country=" with
  // nothing after it.
  const std::string path = fmt::format("/v1/connect?country={}", percent_encode(country));
  return request<ConnectResponse>(Method::Get, path, true);
}

}  // namespace qn::api
