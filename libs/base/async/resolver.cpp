/*
 * Resolves host names by running the blocking getaddrinfo call on the blocking pool, so a
 * coroutine can await the answer without holding up its own thread. The lookup's linked list is
 * converted entry by entry into endpoints that all carry the caller's port.
 */
#include "base/async/resolver.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/async/blocking_pool.hpp"

namespace qn::async {

namespace {

struct AddrinfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

std::optional<asio::ip::address> address_of(const addrinfo& ai) {
  // The length is checked before the copy, so memcpy never reads past the address the entry holds.
  if (ai.ai_family == AF_INET && ai.ai_addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in sin;
    std::memcpy(&sin, ai.ai_addr, sizeof sin);
    return asio::ip::address_v4(ntohl(sin.sin_addr.s_addr));
  }
  if (ai.ai_family == AF_INET6 && ai.ai_addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 sin6;
    std::memcpy(&sin6, ai.ai_addr, sizeof sin6);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &sin6.sin6_addr, bytes.size());
    return asio::ip::address_v6(bytes, sin6.sin6_scope_id);
  }
  return std::nullopt;
}

}  // namespace

Result<Endpoints> getaddrinfo_endpoints(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = 0;
  addrinfo* raw = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  // EAI_SYSTEM means the reason is in errno, so it is read before another call can overwrite it.
  if (rc == EAI_SYSTEM) {
    return Error::last_os_error();
  }
  if (rc != 0) {
    return io_other(::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, AddrinfoFree> list(raw);
  Endpoints out;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    // Entries of other families yield nullopt and are skipped.
    if (auto address = address_of(*ai)) {
      out.emplace_back(*address, port);
    }
  }
  return out;
}

asio::awaitable<Result<Endpoints>> SystemResolver::resolve(std::string host,
                                                           std::uint16_t port) const {
  // A named job: GCC 12 destroys a lambda temporary of a co_await expression twice.
  auto job = [host = std::move(host), port] { return getaddrinfo_endpoints(host, port); };
  co_return co_await run_blocking(std::move(job));
}

const Resolver& system_resolver() {
  static const SystemResolver resolver;
  return resolver;
}

}  // namespace qn::async
