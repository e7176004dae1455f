#include "backend/cached_fetch.hpp"

#include <string_view>
#include <variant>

#include "store/cache.hpp"

namespace qn::backend {

namespace {

template <class T>
api::ApiResult<T> with_cache(api::ApiResult<T> reply, const std::filesystem::path& cache_dir,
                             std::string_view name) {
  if (reply) {
    store::write_cache(cache_dir, name, *reply);
    return reply;
  }
  // Only an unreachable service falls back: an answer that was an error is news.
  if (std::holds_alternative<api::ApiError::Network>(reply.error())) {
    if (auto cached = store::read_cache<T>(cache_dir, name)) {
      return std::move(*cached);
    }
  }
  return reply;
}

}  // namespace

api::ApiResult<api::User> fetch_profile(api::ApiClient& api,
                                        const std::filesystem::path& cache_dir) {
  return with_cache(api.profile(), cache_dir, store::profile_cache);
}

api::ApiResult<api::CountryListResponse> fetch_countries(api::ApiClient& api,
                                                         const std::filesystem::path& cache_dir) {
  return with_cache(api.countries(), cache_dir, store::countries_cache);
}

}  // namespace qn::backend
