/*
 * Keeps the API client's shared state and the host bookkeeping behind road(). An operation copies
 * the host order, builds fresh headers for each attempt and records the host that answered, which
 * feeds into the order of later operations. The token, language, device id and hosts each have
 * their own lock, held just for the copy or update.
 */
#include "api/client.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "api/network_text.hpp"
#include "base/log.hpp"

namespace qn::api {

namespace {

// Aborts on an empty list because road() reads the first host without checking that there is one.
HostState initial_hosts(const std::vector<std::string>& base_urls) {
  HostState hosts;
  hosts.base_urls = normalize_base_urls(base_urls);
  if (hosts.base_urls.empty()) {
    std::fputs("ApiClient needs at least one base URL\n", stderr);
    std::abort();
  }
  return hosts;
}

}  // namespace

// Members initialise in declaration order, so app_version_ must stay declared before agent_, whose
// user agent is formatted from it.
ApiClient::ApiClient(const std::vector<std::string>& base_urls, std::string app_version,
                     ApiClientOptions options)
    : app_version_(std::move(app_version)),
      now_(std::move(options.now)),
      agent_(AgentOptions{.user_agent = fmt::format("Quorvanet-Desktop/{} (linux)", app_version_),
                          .ca_file = std::move(options.ca_file),
                          .timeouts = options.timeouts}),
      hosts_(initial_hosts(base_urls)) {}

void ApiClient::set_token(std::optional<std::string> token) {
  std::unique_lock lock(token_lock_);
  token_ = std::move(token);
}

std::optional<std::string> ApiClient::token() const {
  std::shared_lock lock(token_lock_);
  return token_;
}

void ApiClient::set_language(std::string_view language) {
  std::unique_lock lock(language_lock_);
  language_ = language;
}

void ApiClient::set_device_id(std::optional<std::string> device_id) {
  std::unique_lock lock(device_id_lock_);
  device_id_ = std::move(device_id);
}

std::optional<std::string> ApiClient::device_id() const {
  std::shared_lock lock(device_id_lock_);
  return device_id_;
}

std::vector<Header> ApiClient::apply_headers(bool with_token) const {
  std::vector<Header> headers = {{"X-Platform", "linux"}, {"X-App-Version", app_version_}};
  {
    std::shared_lock lock(language_lock_);
    headers.push_back({"Accept-Language", language_});
  }
  headers.push_back({"Accept", "application/json"});
  if (with_token) {
    // Held over both the test and the copy, so set_token() cannot clear the token in between.
    std::shared_lock lock(token_lock_);
    if (token_) {
      headers.push_back({"Authorization", "Bearer " + *token_});
    }
  }
  return headers;
}

// Returns copies, so road() can index them without the lock while another thread's answer changes
// hosts_.
ApiClient::Road ApiClient::begin_road() const {
  const MonoTime now = now_();
  std::scoped_lock lock(hosts_lock_);
  return {host_order(hosts_, now), hosts_.base_urls};
}

// Called for any result but a Network error, so an HTTP error also counts as an answer.
void ApiClient::record_answer(std::size_t host) {
  const MonoTime now = now_();
  std::scoped_lock lock(hosts_lock_);
  update_preference(hosts_, host, now);
}

// A POST may have taken effect before its reply was lost, so it is repeated only when the
// failure's text shows that connecting failed.
bool ApiClient::may_move_on(Method method, const ApiError::Network& failure) {
  return method == Method::Get || is_connect_error(failure.text);
}

void ApiClient::log_moving_on(const std::string& base_url, const ApiError::Network& failure) const {
  QN_WARN(kLogTarget, "api: {} unreachable ({}), trying the next host", base_url, failure.text);
}

void ApiClient::log_outcome(Method method, std::string_view path, const ApiError* error) {
  if (error != nullptr) {
    QN_WARN(kLogTarget, "{} {} failed: {}", method_name(method), path, *error);
  } else {
    QN_DEBUG(kLogTarget, "{} {} ok", method_name(method), path);
  }
}

}  // namespace qn::api
