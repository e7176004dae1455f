#pragma once

// The cache files that belong to the signed-in account: its profile and its
// connect records, which carry the account's node credentials. The public
// catalogues (countries, routing and ad-block lists) and the usage totals belong
// to the machine and are none of them.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "base/json/record.hpp"

namespace qn::backend {

class AccountFiles {
 public:
  AccountFiles(std::shared_ptr<api::ApiClient> api,
               std::shared_ptr<const std::filesystem::path> dir);

  // Writes `record` as `name` only while `sent_with` is still the client's token:
  // an answer that comes back after its account signed out leaves no file behind.
  template <class T>
  void write_for(const std::optional<std::string>& sent_with, std::string_view name,
                 const T& record) const {
    write_text_for(sent_with, name, json::to_text(record));
  }

  // Removes every file of the account. The caller clears the token first, so no
  // write for that account can follow.
  void remove_all() const;

  const std::filesystem::path& dir() const { return *dir_; }

 private:
  void write_text_for(const std::optional<std::string>& sent_with, std::string_view name,
                      std::string_view text) const;

  const std::shared_ptr<api::ApiClient> api_;
  const std::shared_ptr<const std::filesystem::path> dir_;
  // Orders a write's token check against a removal.
  mutable std::mutex lock_;
};

}  // namespace qn::backend
