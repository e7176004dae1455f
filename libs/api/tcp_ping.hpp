#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qn::api {

// How long a TCP connect to the host's first IPv4 address takes, in whole
// milliseconds (at least 1); none when it cannot be resolved, has no IPv4 address,
// or the connect fails or outlasts `timeout`. Nothing is sent; it blocks.
std::optional<std::uint32_t> tcp_ping(const std::string& host, std::uint16_t port,
                                      std::chrono::milliseconds timeout);

}  // namespace qn::api
