/*
 * Keeps one routing list on disk and passes it to the client. refresh_routing_list sends the
 * cached list first, so the client has rules before the network answers, and then asks the service
 * only if that copy does not serve. store_routing_list stamps the new rules, writes them and sends
 * them. File access and the service call run as blocking jobs, away from the coroutine.
 */
#include "backend/routing_list_refresh.hpp"

#include <algorithm>

#include "backend/list_freshness.hpp"
#include "backend/request_frame.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "store/cache.hpp"

namespace qn::backend {

const api::RoutingRuleSet* find_routing_list(std::span<const api::RoutingRuleSet> lists,
                                             std::string_view slug) {
  const auto found = std::ranges::find_if(lists, [&](const api::RoutingRuleSet& list) {
    return equals_ignore_ascii_case(list.slug, slug);
  });
  // The pointer leads into the caller's lists and is valid only as long as they are.
  return found == lists.end() ? nullptr : &*found;
}

asio::awaitable<void> store_routing_list(std::shared_ptr<BackendContext> ctx, std::string slug,
                                         std::vector<api::RoutingRule> rules) {
  QN_INFO(backend_log_target, "routing list for {}: {} rules", slug, rules.size());
  // The rules are copied into the record, because the event below still needs them after the
  // write.
  api::RoutingListCache record{slug, unix_seconds(ctx->options->clock->now()), rules};
  // Named before it is awaited: GCC 12 destroys a closure made inside a co_await
  // expression twice.
  auto write = [dir = ctx->cache_dir, record = std::move(record)] {
    store::write_cache(*dir, kRoutingListFile, record);
  };
  co_await async::run_blocking(std::move(write));
  send_event(*ctx, event::RoutingList{std::move(slug), std::move(rules)});
}

asio::awaitable<void> refresh_routing_list(std::shared_ptr<BackendContext> ctx, std::string slug,
                                           bool force) {
  auto read = [dir = ctx->cache_dir] {
    // An unreadable cache becomes an empty record, whose empty slug keeps the event below from
    // being sent.
    return store::read_cache<api::RoutingListCache>(*dir, kRoutingListFile)
        .value_or(api::RoutingListCache{});
  };
  api::RoutingListCache cached = co_await async::run_blocking(std::move(read));
  if (!cached.slug.empty()) {
    send_event(*ctx, event::RoutingList{cached.slug, cached.rules});
  }
  // A cached "de" serves a request for "DE" while it is fresh; another country, an old stamp or
  // force leads to a fetch.
  if (equals_ignore_ascii_case(cached.slug, slug) && !force &&
      !routing_list_stale(ctx->options->clock->now(), cached.fetched_at)) {
    co_return;
  }

  auto fetch = [api = ctx->api, slug] { return api->routing_rules(slug); };
  // Sessionless, so a sign-in or sign-out during the call does not discard the list.
  auto reply = co_await run_sessionless_request(ctx, std::move(fetch));
  if (reply || reply.error().status() == 404) {
    // A 404: the service has no list of that name.
    const auto* list = reply ? find_routing_list(reply->lists, slug) : nullptr;
    // Copied, as the list points into reply. Without a match the empty rules are stored too, and
    // their stamp holds off the next fetch until they are stale.
    std::vector<api::RoutingRule> rules = list ? list->rules : std::vector<api::RoutingRule>();
    co_await store_routing_list(ctx, std::move(slug), std::move(rules));
    co_return;
  }
  QN_WARN(backend_log_target, "routing list refresh failed for {}: {}", slug,
          reply.error().display());
}

}  // namespace qn::backend
