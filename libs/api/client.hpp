#pragma once

// The one HTTPS client of the service API. Every operation takes the road over the
// base URLs: the primary first unless a backup answered within the last 600 s; a
// GET moves on after any transport failure, a POST only after one that never
// reached the service. Calls block and may run on any number of threads at once;
// no lock is held while a request is on the wire.

#include <chrono>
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
#include "api/reply.hpp"

namespace qn::api {

inline constexpr std::string_view kLogTarget = "qn_api::client";

struct ApiClientOptions {
  // The CA certificates to trust; none: the system store.
  std::optional<std::filesystem::path> ca_file;
  AgentTimeouts timeouts;
  std::function<MonoTime()> now = [] { return std::chrono::steady_clock::now(); };
};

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
