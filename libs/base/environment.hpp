#pragma once

// A read-only view of environment variables. Code that depends on the environment
// takes one, so tests hand in their own instead of changing the process's (which
// is unsafe while other threads run).

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qn {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; none when it is not set (an empty value is set).
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The process's own environment.
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};
const Environment& process_environment();

// A fixed set of variables, for tests.
class MapEnvironment final : public Environment {
 public:
  using Vars = std::map<std::string, std::string, std::less<>>;
  MapEnvironment() = default;
  explicit MapEnvironment(Vars vars) : vars_(std::move(vars)) {}
  std::optional<std::string> get(std::string_view name) const override;

 private:
  Vars vars_;
};

}  // namespace qn
