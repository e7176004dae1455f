#pragma once

// Host names to socket addresses. The system resolver calls getaddrinfo on the
// blocking pool with flags 0: Asio's resolver adds AI_ADDRCONFIG, which makes
// names fail inside a network namespace that has only a loopback interface.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace qn::async {

using Endpoints = std::vector<asio::ip::tcp::endpoint>;

class Resolver {
 public:
  virtual ~Resolver() = default;
  // Every address of `host`, IPv4 and IPv6, each with `port`, in the resolver's order.
  virtual asio::awaitable<Result<Endpoints>> resolve(std::string host,
                                                     std::uint16_t port) const = 0;
};

class SystemResolver final : public Resolver {
 public:
  asio::awaitable<Result<Endpoints>> resolve(std::string host, std::uint16_t port) const override;
};

// The process's system resolver.
const Resolver& system_resolver();

// The blocking call itself: one entry per address (stream sockets only, so that
// an address does not come once per socket type).
Result<Endpoints> getaddrinfo_endpoints(const std::string& host, std::uint16_t port);

}  // namespace qn::async
