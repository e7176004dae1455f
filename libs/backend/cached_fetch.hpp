#pragma once

// Blocking fetches whose last good reply is kept in a cache file and stands in for
// the service while it cannot be reached.

#include <filesystem>

#include "api/client.hpp"
#include "backend/account_files.hpp"

namespace qn::backend {

// The profile; on success it is written to profile.json while the token it was
// sent with is still held, and on a Network error that file's record is returned
// instead when it reads. Http and BadResponse errors are returned as they are.
// Blocking.
api::ApiResult<api::User> fetch_profile(api::ApiClient& api, const AccountFiles& files);

// The same with the country list and countries.json.
api::ApiResult<api::CountryListResponse> fetch_countries(api::ApiClient& api,
                                                         const std::filesystem::path& cache_dir);

}  // namespace qn::backend
