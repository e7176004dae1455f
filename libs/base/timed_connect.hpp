#pragma once

// A TCP latency probe, shared by the plain ping and the one on a protected socket
// (which binds the socket between opening and connecting), and its steps: the first
// IPv4 address of a host, a close-on-exec socket, one timed connect, and the elapsed
// time as whole milliseconds.

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/unique_fd.hpp"

namespace qn {

// Resolves host and port with the system resolver (a literal stands for itself) and
// takes the first IPv4 address in its order; none when it fails or finds no IPv4.
std::optional<asio::ip::tcp::endpoint> first_ipv4_address(const std::string& host,
                                                          std::uint16_t port);

// An IPv4 TCP stream socket, close-on-exec; an empty descriptor when the system refuses.
UniqueFd open_tcp4_socket();

// Connects `fd` to `to` within `timeout` and gives the time it took on the monotonic
// clock; none on refusal, any other failure or the time limit.
std::optional<std::chrono::nanoseconds> timed_connect(int fd, const asio::ip::tcp::endpoint& to,
                                                      std::chrono::milliseconds timeout);

// Whole seconds × 1000 plus the milliseconds of the fraction, wrapping in 32 bits;
// 0 and a negative time (a clock that went backwards) give 1.
std::uint32_t ping_millis(std::chrono::nanoseconds elapsed);

// The steps above in order, with `prepare` (when given) on the socket before it
// connects: none when a step fails or `prepare` returns false. Nothing is sent; it blocks.
std::optional<std::uint32_t> tcp_ping_millis(const std::string& host, std::uint16_t port,
                                             std::chrono::milliseconds timeout,
                                             const std::function<bool(int fd)>& prepare = {});

}  // namespace qn
