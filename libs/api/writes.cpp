// The sign-in and write calls: one POST each, the body written by send_json. A POST
// moves to the next host only when the connection was never made. Bodies and reply
// records hold passwords and tokens: neither is ever logged.

#include "api/client.hpp"
#include "api/records/envelopes.hpp"
#include "api/send_json.hpp"

namespace qn::api {

namespace {

// std::string converts from a string_view only explicitly, so the initializers below need this
// call. The copy also lets a request body own its strings.
std::string text(std::string_view v) { return std::string(v); }

}  // namespace

// Shared by login and register_account, which differ only in the path, so a field added here
// reaches both. The device id comes from the client itself, while the name is the caller's choice.
ApiResult<AuthResponse> ApiClient::post_credentials(std::string_view path, std::string_view email,
                                                    std::string_view password,
                                                    std::string_view device_name) {
  const CredentialsRequest body{.email = text(email),
                                .password = text(password),
                                .device_id = device_id(),
                                .device_name = text(device_name)};
  // The flag is false in the calls that return an AuthResponse and true in the others here.
  return request<AuthResponse>(Method::Post, path, false, send_json(body));
}

ApiResult<AuthResponse> ApiClient::login(std::string_view email, std::string_view password,
                                         std::string_view device_name) {
  return post_credentials("/v1/auth/login", email, password, device_name);
}

ApiResult<AuthResponse> ApiClient::register_account(std::string_view email,
                                                    std::string_view password,
                                                    std::string_view device_name) {
  return post_credentials("/v1/auth/register", email, password, device_name);
}

// The code stands in for email and password; the device fields are the same as in
// post_credentials.
ApiResult<AuthResponse> ApiClient::auth_pair(std::string_view code, std::string_view device_name) {
  const PairRequest body{
      .code = text(code), .device_id = device_id(), .device_name = text(device_name)};
  return request<AuthResponse>(Method::Post, "/v1/auth/pair", false, send_json(body));
}

// Both values must come from the same WebSignInGrant. Under PKCE the server hashes the verifier
// and compares it with the challenge the sign-in began with, so a verifier from another attempt
// does not match.
ApiResult<AuthResponse> ApiClient::auth_desktop(std::string_view grant, std::string_view verifier,
                                                std::string_view device_name) {
  const DesktopAuthRequest body{.grant = text(grant),
                                .verifier = text(verifier),
                                .device_id = device_id(),
                                .device_name = text(device_name)};
  return request<AuthResponse>(Method::Post, "/v1/auth/desktop", false, send_json(body));
}

// The record goes to send_json as it is, so the body's fields are settled by how NewTicket is
// written, not here.
ApiResult<CreateTicketResponse> ApiClient::create_ticket(const NewTicket& ticket) {
  return request<CreateTicketResponse>(Method::Post, "/v1/support/tickets", true,
                                       send_json(ticket));
}

ApiResult<TicketDetailResponse> ApiClient::reply_ticket(std::string_view slug,
                                                        std::string_view message) {
  // Small bodies are built in place as an object; its keys are the names sent to the server, so
  // renaming a parameter leaves them alone but editing a key changes the request.
  return request<TicketDetailResponse>(
      Method::Post, "/v1/support/ticket/reply", true,
      send_json(json::Object{{"slug", text(slug)}, {"message", text(message)}}));
}

std::expected<void, ApiError> ApiClient::remove_device(std::int64_t id) {
  // The reply is read as a plain JSON value and dropped, since the caller only needs to know
  // whether the call succeeded. An error is passed on unchanged.
  auto data = request<json::Value>(Method::Post, "/v1/user/devices/remove", true,
                                   send_json(json::Object{{"id", id}}));
  if (!data) {
    return std::unexpected(std::move(data.error()));
  }
  return {};
}

// There is nothing to tell the server, yet the POST still carries a body: an empty JSON object.
ApiResult<PairCode> ApiClient::pair_code() {
  return request<PairCode>(Method::Post, "/v1/user/devices/pair-code", true,
                           send_json(json::Object{}));
}

// Same form as pair_code(), with its own path and reply record.
ApiResult<HappLink> ApiClient::happ_link() {
  return request<HappLink>(Method::Post, "/v1/user/devices/happ-link", true,
                           send_json(json::Object{}));
}

// The code is sent exactly as given; trimming or changing case would be up to the caller.
ApiResult<RedeemResponse> ApiClient::redeem(std::string_view code) {
  return request<RedeemResponse>(Method::Post, "/v1/billing/redeem", true,
                                 send_json(json::Object{{"code", text(code)}}));
}

// The three parameters share one type, so swapped arguments still compile; the named fields below
// fix which is which in the body, but callers must keep the order.
ApiResult<CheckoutResponse> ApiClient::checkout(std::string_view plan_slug,
                                                std::string_view payment_method,
                                                std::string_view country_code) {
  const CheckoutRequest body{.plan_slug = text(plan_slug),
                             .payment_method = text(payment_method),
                             .country_code = text(country_code)};
  return request<CheckoutResponse>(Method::Post, "/v1/billing/checkout", true, send_json(body));
}

}  // namespace qn::api
