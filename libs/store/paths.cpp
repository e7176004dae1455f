#include "store/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace qn::store {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDirName = "Quorvanet";

// The home directory in the user database for the real user id, when not empty.
std::optional<fs::path> passwd_home() {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  while (true) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
      return std::nullopt;
    }
    return fs::path(found->pw_dir);
  }
}

std::optional<fs::path> home(const Environment& env) {
  if (auto value = env.get("HOME"); value && !value->empty()) {
    return fs::path(*value);
  }
  return passwd_home();
}

// The variable when it is an absolute path.
std::optional<fs::path> absolute_var(const Environment& env, const char* name) {
  if (auto value = env.get(name); value && value->starts_with('/')) {
    return fs::path(*value);
  }
  return std::nullopt;
}

// The XDG base named by `var`, else home/`under_home`, else TMPDIR as it stands,
// else /tmp.
fs::path base_dir(const Environment& env, const char* var, const char* under_home) {
  if (auto dir = absolute_var(env, var)) {
    return *dir;
  }
  if (auto dir = home(env)) {
    return *dir / under_home;
  }
  return fs::path(env.get("TMPDIR").value_or("/tmp"));
}

}  // namespace

fs::path config_path(const Environment& env) {
  return base_dir(env, "XDG_CONFIG_HOME", ".config") / kDirName / "config.toml";
}

fs::path data_dir(const Environment& env) {
  return base_dir(env, "XDG_DATA_HOME", ".local/share") / kDirName;
}

fs::path cache_dir(const Environment& env) {
  return base_dir(env, "XDG_CACHE_HOME", ".cache") / kDirName;
}

fs::path runtime_dir(const Environment& env) {
  if (auto dir = absolute_var(env, "XDG_RUNTIME_DIR")) {
    return *dir / "quorvanet";
  }
  return cache_dir(env) / "quorvanet";
}

}  // namespace qn::store
