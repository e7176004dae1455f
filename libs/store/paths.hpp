#pragma once

// Where the client keeps its files. Each path is computed anew from the
// environment on every call; nothing is created here.

#include <filesystem>

#include "base/environment.hpp"

namespace qn::store {

// (config base)/Quorvanet/config.toml
std::filesystem::path config_path(const Environment& env = process_environment());
// (data base)/Quorvanet: the client's log directory lives here.
std::filesystem::path data_dir(const Environment& env = process_environment());
// (cache base)/Quorvanet: every cache file lives here.
std::filesystem::path cache_dir(const Environment& env = process_environment());
// $XDG_RUNTIME_DIR/quorvanet, else the cache directory's sub-directory quorvanet.
std::filesystem::path runtime_dir(const Environment& env = process_environment());

}  // namespace qn::store
