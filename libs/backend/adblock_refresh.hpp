#pragma once

// The ad-block list: kept in adblock-domains.txt with its entity tag and age in
// adblock.json, refreshed from the service once a week, and handed to the tunnel
// side before a connect or a routing update.

#include <asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "backend/context.hpp"

namespace qn::backend {

inline constexpr std::string_view kAdblockMetaFile = "adblock.json";
inline constexpr std::string_view kAdblockDomainsFile = "adblock-domains.txt";

// Refreshes the list when it is stale or its file is missing, then hands the
// domains to the controller, unless they were handed over already and the list is
// fresh. A failed refresh hands over the file's list. Holds the context's ad-block
// lock throughout, so refreshes never overlap.
asio::awaitable<void> refresh_adblock_list(std::shared_ptr<BackendContext> ctx);

}  // namespace qn::backend
