#pragma once

// The one HTTPS client of the service API. Every operation takes the road over the
// base URLs: the primary first unless a backup answered within the last 600 s; a
// GET moves on after any transport failure, a POST only after one that never
// reached the service. Calls block and may run on any number of threads at once;
// no lock is held while a request is on the wire.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/error.hpp"
#include "api/host_state.hpp"
#include "api/http_agent.hpp"
#include "api/records/account.hpp"
#include "api/records/billing.hpp"
#include "api/records/catalogue.hpp"
#include "api/records/devices.hpp"
#include "api/records/requests.hpp"
#include "api/records/routing.hpp"
#include "api/records/support.hpp"
#include "api/reply.hpp"

namespace qn::api {

inline constexpr std::string_view kLogTarget = "qn_api::client";

struct ApiClientOptions {
  // The CA certificates to trust; none: the system store.
  std::optional<std::filesystem::path> ca_file;
  AgentTimeouts timeouts;
  std::function<MonoTime()> now = [] { return std::chrono::steady_clock::now(); };
};

// The ad-block list as the service sent it: the body's bytes (a gzip stream, not
// checked here) and the entity tag without its quotes.
struct AdblockList {
  std::string text;
  std::optional<std::string> etag;
  friend bool operator==(const AdblockList&, const AdblockList&) = default;
};

// The cap on the ad-block list's body.
inline constexpr std::size_t kAdblockBodyLimit = 33'554'432;

class ApiClient {
 public:
  // Normalises `base_urls`; none left ends the process ("ApiClient needs at least
  // one base URL"): the caller's own URLs are wrong.
  ApiClient(const std::vector<std::string>& base_urls, std::string app_version,
            ApiClientOptions options = {});

  void set_token(std::optional<std::string> token);
  std::optional<std::string> token() const;
  void set_language(std::string_view language);
  void set_device_id(std::optional<std::string> device_id);
  std::optional<std::string> device_id() const;
  const std::string& app_version() const { return app_version_; }

  // Account and catalogue reads; each sends the token when one is stored.
  ApiResult<User> profile();
  ApiResult<UserStatus> user_status();
  ApiResult<DevicesResponse> devices();
  ApiResult<ReferralInfo> referrals();
  ApiResult<SupportTicketsResponse> tickets();
  ApiResult<TicketDetailResponse> ticket(std::string_view slug);
  // An empty country leaves the country out of the query.
  ApiResult<PlansResponse> plans(std::string_view country);
  ApiResult<ServerListResponse> servers();
  ApiResult<CountryListResponse> countries();
  ApiResult<ConnectResponse> connect(std::string_view country);

  // Sign-in calls: never the token; the device id stored at the start of the call
  // goes in the body. The token received is the caller's to store.
  ApiResult<AuthResponse> login(std::string_view email, std::string_view password,
                                std::string_view device_name);
  // `register` is a keyword.
  ApiResult<AuthResponse> register_account(std::string_view email, std::string_view password,
                                           std::string_view device_name);
  ApiResult<AuthResponse> auth_pair(std::string_view code, std::string_view device_name);
  ApiResult<AuthResponse> auth_desktop(std::string_view grant, std::string_view verifier,
                                       std::string_view device_name);
  // Writes of the signed-in user; each sends the token when one is stored.
  ApiResult<CreateTicketResponse> create_ticket(const NewTicket& ticket);
  ApiResult<TicketDetailResponse> reply_ticket(std::string_view slug, std::string_view message);
  // Any "data" but null is success.
  std::expected<void, ApiError> remove_device(std::int64_t id);
  ApiResult<PairCode> pair_code();
  ApiResult<HappLink> happ_link();
  ApiResult<RedeemResponse> redeem(std::string_view code);
  ApiResult<CheckoutResponse> checkout(std::string_view plan_slug, std::string_view payment_method,
                                       std::string_view country_code);

  // Public lists; never the token.
  ApiResult<AppUpdate> app_update(std::uint32_t version_code);
  ApiResult<RoutingRulesResponse> routing_rules(std::string_view list);
  // None: the list is still the one of `known_etag`. Judged by status alone (200
  // a list, 304 not modified, else Http); logs no outcome line of its own.
  std::expected<std::optional<AdblockList>, ApiError> adblock_list(
      std::optional<std::string_view> known_etag);

  // One operation on the common road: the payload of the reply's envelope or an
  // ApiError; logs the outcome.
  template <class T>
  ApiResult<T> request(Method method, std::string_view path, bool with_token,
                       std::optional<RequestBody> body = std::nullopt);

  // The road alone, for operations that judge the reply themselves: `attempt(base
  // url)` on each host in order until one gives something other than Network (or a
  // POST's Network that reached the service); logs the moves on, not the outcome.
  template <class R, class Attempt>
  ApiResult<R> road(Method method, Attempt&& attempt);

  // The common headers in order: X-Platform, X-App-Version, Accept-Language,
  // Accept, and Authorization when wanted and a token is stored.
  std::vector<Header> apply_headers(bool with_token) const;
  // One exchange on the shared agent.
  std::expected<Reply, ApiError::Network> send(const HttpRequest& request) {
    return agent_.send(request);
  }

 private:
  struct Road {
    std::vector<std::size_t> order;
    std::vector<std::string> base_urls;
  };
  Road begin_road() const;
  void record_answer(std::size_t host);
  void log_moving_on(const std::string& base_url, const ApiError::Network& failure) const;
  static bool may_move_on(Method method, const ApiError::Network& failure);
  static void log_outcome(Method method, std::string_view path, const ApiError* error);
  ApiResult<AuthResponse> post_credentials(std::string_view path, std::string_view email,
                                           std::string_view password, std::string_view device_name);

  const std::string app_version_;
  const std::function<MonoTime()> now_;
  HttpAgent agent_;
  mutable std::mutex hosts_lock_;
  HostState hosts_;
  mutable std::shared_mutex token_lock_;
  std::optional<std::string> token_;
  mutable std::shared_mutex language_lock_;
  std::string language_ = "en";
  mutable std::shared_mutex device_id_lock_;
  std::optional<std::string> device_id_;
};

template <class R, class Attempt>
ApiResult<R> ApiClient::road(Method method, Attempt&& attempt) {
  const Road road = begin_road();
  for (std::size_t i = 0;; ++i) {
    const std::size_t host = road.order[i];
    ApiResult<R> result = attempt(road.base_urls[host]);
    const auto* failure = result ? nullptr : std::get_if<ApiError::Network>(&result.error());
    if (failure == nullptr) {
      record_answer(host);
      return result;
    }
    if (i + 1 == road.order.size() || !may_move_on(method, *failure)) {
      return result;
    }
    log_moving_on(road.base_urls[host], *failure);
  }
}

template <class T>
ApiResult<T> ApiClient::request(Method method, std::string_view path, bool with_token,
                                std::optional<RequestBody> body) {
  auto result = road<T>(method, [&](const std::string& base_url) -> ApiResult<T> {
    HttpRequest request;
    request.method = method;
    request.url = base_url + std::string(path);
    request.headers = apply_headers(with_token);
    request.body = body;
    auto reply = send(request);
    if (!reply) {
      return std::unexpected(std::move(reply.error()));
    }
    return decode_reply<T>(*reply);
  });
  log_outcome(method, path, result ? nullptr : &result.error());
  return result;
}

}  // namespace qn::api
