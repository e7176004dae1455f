/*
 * Each fetch asks the service first, stores a good reply, and turns to the stored copy only when
 * the network failed. The profile goes through AccountFiles because it belongs to one account; the
 * country list is written directly.
 */
#include "backend/cached_fetch.hpp"

#include <string_view>
#include <variant>

#include "store/cache.hpp"

namespace qn::backend {

namespace {

// Only an unreachable service falls back to the file: an answer that was an error
// is news.
template <class T>
api::ApiResult<T> cached_when_unreachable(api::ApiResult<T> reply,
                                          const std::filesystem::path& cache_dir,
                                          std::string_view name) {
  // Call this only with a failed reply, since it reads the error. If the file gives no record, the
  // network error itself is returned.
  if (std::holds_alternative<api::ApiError::Network>(reply.error())) {
    if (auto cached = store::read_cache<T>(cache_dir, name)) {
      return std::move(*cached);
    }
  }
  return reply;
}

}  // namespace

api::ApiResult<api::User> fetch_profile(api::ApiClient& api, const AccountFiles& files) {
  // Taken before the request, so a sign-out or a new sign-in while it runs makes the later
  // comparison fail.
  const auto sent_with = api.token();
  auto reply = api.profile();
  if (!reply) {
    return cached_when_unreachable(std::move(reply), files.dir(), store::profile_cache);
  }
  files.write_for(sent_with, store::profile_cache, *reply);
  return reply;
}

api::ApiResult<api::CountryListResponse> fetch_countries(api::ApiClient& api,
                                                         const std::filesystem::path& cache_dir) {
  auto reply = api.countries();
  if (!reply) {
    return cached_when_unreachable(std::move(reply), cache_dir, store::countries_cache);
  }
  store::write_cache(cache_dir, store::countries_cache, *reply);
  return reply;
}

}  // namespace qn::backend
