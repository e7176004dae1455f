/*
 * Binds sockets to the physical interface so that their traffic does not follow the routes into
 * the tunnel. protect asks egress_index for the interface number, turns it into a name and sets
 * that on the socket. The number comes from a short-lived cache or a fresh route look-up, and
 * set_tun_index empties that cache under the same mutex.
 */
#include "net/socket_protector.hpp"

#include <net/if.h>
#include <sys/socket.h>

#include <cstring>

#include "base/log.hpp"

namespace qn::net {

void SocketProtector::set_tun_index(std::uint32_t index) {
  // Stored before taking the lock: a look-up still running with the old index finishes first, and
  // the reset below then drops its answer.
  tun_index_.exchange(index);
  const std::lock_guard lock(mutex_);
  cache_.reset();
}

Result<std::uint32_t> SocketProtector::egress_index() {
  const std::lock_guard lock(mutex_);
  const auto now = clock_->now();
  // Whole seconds are compared, so an age of 2.9 s counts as 2 and is still fresh.
  if (cache_ && (now < cache_->checked_at ||
                 std::chrono::duration_cast<std::chrono::seconds>(now - cache_->checked_at) <=
                     std::chrono::seconds(2))) {
    return cache_->if_index;
  }
  const std::uint32_t tun = tun_index_.load();
  const std::optional<Egress> egress =
      lookup_(tun != 0 ? std::optional<std::uint32_t>(tun) : std::nullopt);
  if (!egress) {
    cache_.reset();
    return Error::io(IoKind::NotConnected, "no physical network interface to bind to");
  }
  if (!cache_ || cache_->if_index != egress->if_index) {
    QN_INFO("qn_net::protect", "protected sockets bound to interface #{}", egress->if_index);
  }
  cache_ = CachedEgress{clock_->now(), egress->if_index};
  return egress->if_index;
}

Result<void> SocketProtector::protect(int fd) {
  const std::uint32_t index = QN_TRY(egress_index());
  char name[IF_NAMESIZE] = {};
  if (::if_indextoname(index, name) == nullptr) {
    return Error::last_os_error();
  }
  if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name,
                   static_cast<socklen_t>(std::strlen(name))) != 0) {
    return Error::last_os_error();
  }
  return {};
}

}  // namespace qn::net
