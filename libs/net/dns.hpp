#pragma once

// The host's resolver settings while a tunnel runs.

#include <string_view>

namespace qn::net {

// True for /etc/resolv.conf itself and for the path it resolves to: the only file
// the journal may restore.
bool is_resolv_conf_path(std::string_view path);

}  // namespace qn::net
