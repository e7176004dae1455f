// The lists that need no signed-in user: the update check and the routing rule
// lists on the JSON road, and the ad-block list, plain bytes fetched with its
// entity tag, judged by status alone.

#include <fmt/format.h>

#include <algorithm>

#include "api/client.hpp"
#include "api/percent_encode.hpp"
#include "api/records/envelopes.hpp"
#include "base/text.hpp"

namespace qn::api {

namespace {

// The first ETag header's value without its surrounding quotes; none when absent or
// when it holds a byte other than tab and visible ASCII.
std::optional<std::string> entity_tag(const std::vector<Header>& headers) {
  const auto etag =
      std::ranges::find_if(headers, [](const Header& h) { return to_lower(h.name) == "etag"; });
  if (etag == headers.end()) {
    return std::nullopt;
  }
  std::string_view value = etag->value;
  if (std::ranges::any_of(value,
                          [](unsigned char c) { return c != '\t' && (c < 0x20 || c > 0x7e); })) {
    return std::nullopt;
  }
  const auto begin = value.find_first_not_of('"');
  if (begin == std::string_view::npos) {
    return std::string();
  }
  value = value.substr(begin);
  return std::string(value.substr(0, value.find_last_not_of('"') + 1));
}

}  // namespace

ApiResult<AppUpdate> ApiClient::app_update(std::uint32_t version_code) {
  const std::string path =
      fmt::format("/v1/app/update?platform=linux&version_code={}", version_code);
  return request<AppUpdate>(Method::Get, path, false);
}

ApiResult<RoutingRulesResponse> ApiClient::routing_rules(std::string_view list) {
  const std::string path = fmt::format("/v1/routing/rules?list={}", percent_encode(list));
  return request<RoutingRulesResponse>(Method::Get, path, false);
}

std::expected<std::optional<AdblockList>, ApiError> ApiClient::adblock_list(
    std::optional<std::string_view> known_etag) {
  using Outcome = std::optional<AdblockList>;
  return road<Outcome>(Method::Get, [&](const std::string& base_url) -> ApiResult<Outcome> {
    HttpRequest request;
    request.url = base_url + "/v1/routing/adblock";
    request.headers = {{"X-Platform", "linux"}, {"X-App-Version", app_version_}};
    if (known_etag) {
      request.headers.push_back({"If-None-Match", fmt::format("\"{}\"", *known_etag)});
    }
    request.body_limit = kAdblockBodyLimit;
    request.utf8_body = false;
    request.ends_at_head = [](std::uint16_t status) { return status != 200; };
    auto reply = send(request);
    if (!reply) {
      return std::unexpected(std::move(reply.error()));
    }
    if (reply->status == 304) {
      return Outcome();
    }
    if (reply->status != 200) {
      return std::unexpected(
          ApiError::Http{reply->status, fmt::format("adblock list HTTP {}", reply->status)});
    }
    return AdblockList{std::move(reply->body), entity_tag(reply->headers)};
  });
}

}  // namespace qn::api
