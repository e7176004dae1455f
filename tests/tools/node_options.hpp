#pragma once

// The node settings as the test tools take them on their command lines:
// --server HOST --port PORT --uuid UUID --sni NAME --public-key KEY
// [--short-id HEX] [--fingerprint NAME] [--flow FLOW].

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "proto/vless/client_config.hpp"

namespace qn::tools {

// Whether `arg` is one of the node options (each takes one value).
bool is_node_option(std::string_view arg);

std::optional<std::uint16_t> parse_port(const std::string& text);

// The settings from the values given by option name; --server, --port, --uuid
// and --public-key are required.
Result<proto::VlessClientConfig> node_config(const std::map<std::string, std::string>& values);

}  // namespace qn::tools
