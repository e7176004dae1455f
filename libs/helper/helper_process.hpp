#pragma once

// The per-connection helper: started elevated by the client for one connection,
// it undoes what a crashed run left, connects back to the client's endpoint,
// proves itself with the token the client wrote and serves one command session
// while it watches the client process.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace qn::helper {

// The whole helper mode. The token file is read first (a refusal or failure ends
// the mode before anything else happens); parent pid 0 means no watch.
Result<void> run_helper_mode(const std::string& ipc_address,
                             const std::filesystem::path& token_path, std::uint32_t parent_pid);

// The helper's body on its runtime: recovery, the connection (whose Unix peer must
// be root or `expected_peer_uid`), the hello, then the session, and a tunnel start
// or stop still under way let finish (10 s at most). The parent's disappearance
// ends it with success.
asio::awaitable<Result<void>> helper_main(std::string token, std::string ipc_address,
                                          std::uint32_t parent_pid,
                                          std::uint32_t expected_peer_uid);

}  // namespace qn::helper
