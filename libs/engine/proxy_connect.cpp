/*
 * Opens the TCP connection to the node and passes the socket to open_proxy_stream, which sets up
 * the proxy stream toward target. A configured server_ip takes precedence over config.server, and
 * no resolver is then involved. Only errors of the TCP step get the node's name and port added
 * here; later ones go back as they are.
 */
#include "engine/proxy_connect.hpp"

#include "engine/net.hpp"

namespace qn::engine {

asio::awaitable<Result<proto::ProxyStream>> connect_proxy(const Outbound& outbound,
                                                          const proto::Target& target,
                                                          proto::VlessCommand command,
                                                          ByteSpan first_data) {
  // A reference into outbound, which must therefore outlive this coroutine.
  const auto& config = outbound.config;
  // Not a ?: of two co_awaits: GCC 12 miscompiles co_await inside a conditional.
  std::optional<Result<asio::ip::tcp::socket>> socket;
  if (config.server_ip) {
    socket.emplace(co_await connect_protected(outbound.protect, {*config.server_ip, config.port},
                                              outbound.connect_timeout));
  } else {
    const async::Resolver& resolver =
        outbound.resolver ? *outbound.resolver : async::system_resolver();
    socket.emplace(co_await connect_host(outbound.protect, config.server, config.port,
                                         outbound.connect_timeout, resolver));
  }
  if (!*socket) {
    co_return std::move(socket->error())
        .context("TCP connect to node {}:{}", config.server, config.port);
  }
  co_return co_await proto::open_proxy_stream(std::move(**socket), config, target, command,
                                              first_data, *outbound.random, *outbound.clock);
}

}  // namespace qn::engine
