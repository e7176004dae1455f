#pragma once

// The host's resolver and reverse-path filter while a tunnel runs: strict
// rp_filter relaxed to loose, and DNS pointed at the session's servers through
// resolvectl or a generated /etc/resolv.conf, each change journaled first.

#include <asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "net/config.hpp"
#include "net/device.hpp"
#include "net/journal.hpp"

namespace qn::net {

// Once per session start, after the routes; blocks on the files and on resolvectl.
// `phys_index` is the physical interface whose rp_filter is relaxed beside "all".
Result<void> configure_dns(const NetConfig& config, Journal& journal, const TunDevice& tun,
                           std::optional<std::uint32_t> phys_index);

// The generated resolver file: a header line, then one nameserver line per server.
std::string resolv_conf_text(std::span<const asio::ip::address> servers);

// True for /etc/resolv.conf itself and for the path it resolves to: the only file
// the journal may restore.
bool is_resolv_conf_path(std::string_view path);

}  // namespace qn::net
