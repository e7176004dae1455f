#pragma once

// Outbound sockets that always go through Protect: one TCP connect with a
// deadline, a TCP connect to a host name or literal, and an unconnected UDP socket.
// None of them logs; every failure closes the descriptor it created.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/async/resolver.hpp"
#include "base/error.hpp"
#include "engine/protect.hpp"

namespace qn::engine {

// "192.0.2.1:443", "[2001:db8::1]:443".
std::string socket_addr_text(const asio::ip::tcp::endpoint& addr);

// One TCP connect to `addr`. The deadline starts once `protect` has returned;
// when it passes first the error is timed-out "connect {addr} timed out".
// The connected socket has TCP_NODELAY set.
asio::awaitable<Result<asio::ip::tcp::socket>> connect_protected(
    std::shared_ptr<Protect> protect, asio::ip::tcp::endpoint addr,
    std::chrono::steady_clock::duration timeout);

// An IP literal is connected to directly; a name is resolved (with `port`) and
// each address is tried in the resolver's order, each with the full `timeout`.
// The first success wins; when all fail, the last error is returned. A name
// without addresses is not-found "no addresses for {host}".
asio::awaitable<Result<asio::ip::tcp::socket>> connect_host(
    std::shared_ptr<Protect> protect, std::string host, std::uint16_t port,
    std::chrono::steady_clock::duration timeout,
    const async::Resolver& resolver = async::system_resolver());

// An unconnected UDP socket of `destination`'s family, bound to the unspecified
// address and a port the kernel picks.
Result<asio::ip::udp::socket> protected_udp_socket(const asio::any_io_executor& executor,
                                                   Protect& protect,
                                                   const asio::ip::udp::endpoint& destination);

}  // namespace qn::engine
