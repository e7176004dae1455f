/*
 * Cache files are written and deleted under one mutex, so a removal cannot slip between a write's
 * token check and the write itself. A write that gets the lock first leaves a file that the
 * removal then deletes. A write that gets it afterwards compares its old token with the cleared
 * one and does nothing.
 */
#include "backend/account_files.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include "backend/connect_cache.hpp"
#include "store/cache.hpp"

namespace qn::backend {

AccountFiles::AccountFiles(std::shared_ptr<api::ApiClient> api,
                           std::shared_ptr<const std::filesystem::path> dir)
    : api_(std::move(api)), dir_(std::move(dir)) {}

void AccountFiles::write_text_for(const std::optional<std::string>& sent_with,
                                  std::string_view name, std::string_view text) const {
  std::scoped_lock guard(lock_);
  if (api_->token() == sent_with) {
    store::write_cache_text(*dir_, name, text);
  }
}

void AccountFiles::remove_all() const {
  std::scoped_lock guard(lock_);
  std::vector<std::string> names{std::string(store::profile_cache)};
  std::error_code ec;
  // Names are collected before anything is deleted, so the directory does not change under the
  // iterator. A directory that cannot be opened sets ec and ends the loop at once; the profile's
  // name is still tried.
  for (std::filesystem::directory_iterator it(*dir_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_connect_cache_name(name)) {
      names.push_back(std::move(name));
    }
  }
  for (const auto& name : names) {
    store::remove_cache(*dir_, name);
  }
}

}  // namespace qn::backend
