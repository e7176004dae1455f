#pragma once

// How this computer is described to the service: its display name (in sign-in
// requests) and its operating system's name (in new support tickets).

#include <filesystem>
#include <string>

#include "base/environment.hpp"

namespace qn::backend {

// COMPUTERNAME, else HOSTNAME (each only when set and valid UTF-8; set but empty
// still wins), else the trimmed text of `hostname_path`: "{name} (Linux)", or
// "Linux desktop" when the name is empty or nothing was found.
std::string device_hostname(const Environment& env = process_environment(),
                            const std::filesystem::path& hostname_path = "/etc/hostname");

// The PRETTY_NAME of an os-release file without its quotes; "" when the file does
// not read as UTF-8 or has no such line.
std::string os_pretty_name(const std::filesystem::path& path = "/etc/os-release");

}  // namespace qn::backend
