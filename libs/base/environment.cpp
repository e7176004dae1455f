/*
 * Looks variables up by name, in the process through getenv or in a fixed map, and reports an
 * unset one as nullopt.
 */
#include "base/environment.hpp"

#include <cstdlib>

namespace qn {

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
  // getenv needs a terminated text, which a string_view does not promise.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

const Environment& process_environment() {
  static const ProcessEnvironment environment;
  return environment;
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  const auto it = vars_.find(name);
  if (it == vars_.end()) {
    return std::nullopt;
  }
  return it->second;
}

}  // namespace qn
