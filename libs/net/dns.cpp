#include "net/dns.hpp"

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace qn::net {

bool is_resolv_conf_path(std::string_view path) {
  constexpr const char* kResolvConf = "/etc/resolv.conf";
  if (path == kResolvConf) {
    return true;
  }
  char resolved[PATH_MAX];
  if (::realpath(kResolvConf, resolved) == nullptr) {
    return false;
  }
  // Component by component, as paths compare.
  return std::filesystem::path(path) == std::filesystem::path(resolved);
}

}  // namespace qn::net
