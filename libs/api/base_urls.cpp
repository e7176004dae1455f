/*
 * Formats the two build-time hosts as HTTPS base URLs, keeping the primary first.
 */
#include "api/base_urls.hpp"

#include <fmt/format.h>

#include "base/build_info.hpp"

namespace qn::api {

std::vector<std::string> api_base_urls() {
  return {fmt::format("https://{}/api", api_primary_host),
          fmt::format("https://{}/api", api_backup_host)};
}

}  // namespace qn::api
