/*
 * One pass brings the ad-block list up to date and hands it to the controller. It reads the stored
 * meta, asks the service if the list is stale or missing, and parses either the new text or the
 * stored file. File work and parsing run on the blocking pool while the coroutine holds the
 * context's ad-block lock. The adblock_pushed flag lets later passes stop early while the list
 * stays fresh.
 */
#include "backend/adblock_refresh.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "api/records/client_cache.hpp"
#include "backend/adblock_domains.hpp"
#include "backend/gunzip.hpp"
#include "backend/list_freshness.hpp"
#include "backend/request_frame.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/clock.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "store/cache.hpp"

namespace qn::backend {
namespace {

namespace fs = std::filesystem;

// The two halves are read separately and may disagree: a meta can exist without its list file, and
// the reverse. Users must check file_exists before relying on the tag.
struct CachedList {
  api::AdblockMeta meta;
  bool file_exists = false;
};

CachedList read_cached_list(const fs::path& dir) {
  // A meta that cannot be read becomes a default record. The error_code overload makes a failed
  // existence check count as a missing file instead of throwing.
  std::error_code ec;
  return {store::read_cache<api::AdblockMeta>(dir, kAdblockMetaFile).value_or(api::AdblockMeta{}),
          fs::exists(dir / kAdblockDomainsFile, ec)};
}

// The body's text when it inflates to UTF-8 holding at least one domain.
std::optional<std::string> decode_body(const std::string& body) {
  // The inflate limit bounds the memory a small compressed body can claim. The domain check keeps
  // a blank reply from replacing a useful list.
  auto text = gunzip(body, kAdblockInflateLimit);
  if (!text || !is_valid_utf8(*text) || !has_adblock_domain(*text)) {
    return std::nullopt;
  }
  return text;
}

// The list file first, the meta only after it: a meta that outlives a failed
// list write would vouch for the old file for another week of 304s.
void store_list(const fs::path& dir, const std::string& text, const api::AdblockMeta& meta) {
  if (!qn::create_directories(dir) || !write_file_atomically(dir / kAdblockDomainsFile, text)) {
    return;
  }
  store::write_cache(dir, kAdblockMetaFile, meta);
}

// Unlike a downloaded body, the file need not hold a domain: an empty file gives an empty text,
// not nullopt.
std::optional<std::string> read_list_file(const fs::path& dir) {
  auto text = read_file(dir / kAdblockDomainsFile);
  if (!text || !is_valid_utf8(*text)) {
    return std::nullopt;
  }
  return std::move(*text);
}

// What a refresh brought: a new list text, or none (keep the file's).
asio::awaitable<std::optional<std::string>> fetch_list(std::shared_ptr<BackendContext> ctx,
                                                       const CachedList& cached) {
  // The tag goes out only when the list file is there. A not-modified answer carries no text, so
  // without the file it would leave nothing to use.
  std::optional<std::string> known_tag = cached.file_exists ? cached.meta.etag : std::nullopt;
  auto fetch = [api = ctx->api, known_tag] {
    return api->adblock_list(known_tag ? std::optional<std::string_view>(*known_tag)
                                       : std::nullopt);
  };
  auto reply = co_await run_sessionless_request(ctx, std::move(fetch));
  if (!reply) {
    QN_WARN(backend_log_target, "ad-block list refresh failed, keeping cached list: {}",
            reply.error().display());
    co_return std::nullopt;
  }
  const std::uint64_t now = unix_seconds(ctx->options->clock->now());
  const auto dir = ctx->cache_dir;
  if (!*reply) {  // not modified
    // Only the fetch time moves forward; the tag is kept because the list it describes has not
    // changed.
    auto renew = [dir, meta = api::AdblockMeta{cached.meta.etag, now}] {
      store::write_cache(*dir, kAdblockMetaFile, meta);
    };
    co_await async::run_blocking(std::move(renew));
    co_return std::nullopt;
  }
  // A body that fails to decode stores nothing, so the old file and its meta stay as they were and
  // the caller falls back to that file.
  auto keep = [dir, list = std::move(**reply), now]() -> std::optional<std::string> {
    auto text = decode_body(list.text);
    if (text) {
      store_list(*dir, *text, api::AdblockMeta{list.etag, now});
    }
    return text;
  };
  auto text = co_await async::run_blocking(std::move(keep));
  co_return text;
}

}  // namespace

asio::awaitable<void> refresh_adblock_list(std::shared_ptr<BackendContext> ctx) {
  auto guard = co_await ctx->adblock_lock.lock();
  const auto dir = ctx->cache_dir;
  // Each job is named before it is awaited: GCC 12 destroys a closure made inside a
  // co_await expression twice.
  auto read_cached = [dir] { return read_cached_list(*dir); };
  const CachedList cached = co_await async::run_blocking(std::move(read_cached));
  const bool needs_refresh =
      !cached.file_exists || adblock_list_stale(ctx->options->clock->now(), cached.meta.fetched_at);
  if (!needs_refresh && ctx->adblock_pushed) {
    co_return;
  }

  // Stays empty when no request was needed, when it failed, or when the list was unchanged. For a
  // fresh file with adblock_pushed false, no request is made and the job below reads the file.
  std::optional<std::string> text;
  if (needs_refresh) {
    text = co_await fetch_list(ctx, cached);
  }
  auto parse = [dir, text = std::move(text)]() mutable -> std::optional<std::vector<std::string>> {
    if (!text) {
      text = read_list_file(*dir);
    }
    if (!text) {
      return std::nullopt;
    }
    return parse_adblock_domains(*text);
  };
  auto domains = co_await async::run_blocking(std::move(parse));
  // With neither a new text nor a readable file the controller keeps what it has. The flag is left
  // alone, so a list not yet pushed is tried again on the next call.
  if (!domains) {
    co_return;
  }
  QN_INFO(backend_log_target, "ad-block list: {} domains", domains->size());
  ctx->controller->set_adblock(
      std::make_shared<const std::vector<std::string>>(std::move(*domains)));
  ctx->adblock_pushed = true;
}

}  // namespace qn::backend
