#pragma once

// Where this computer's names are read, copied out of the options so that a
// blocking job can own them: reading them touches files.

#include <filesystem>
#include <memory>
#include <string>

#include "backend/device_names.hpp"
#include "backend/options.hpp"
#include "base/environment.hpp"

namespace qn::backend {

struct DeviceNameSources {
  explicit DeviceNameSources(const BackendOptions& options)
      : environment(options.environment),
        hostname_file(options.hostname_file),
        os_release_file(options.os_release_file) {}

  std::string hostname() const { return device_hostname(*environment, hostname_file); }
  std::string os_name() const { return os_pretty_name(os_release_file); }

  std::shared_ptr<const Environment> environment;
  std::filesystem::path hostname_file;
  std::filesystem::path os_release_file;
};

}  // namespace qn::backend
