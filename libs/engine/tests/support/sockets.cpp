#include "engine/tests/support/sockets.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>
#include <thread>

namespace qn::engine::test {

namespace {

using asio::ip::tcp;

Listener bound_on(const char* ip) {
  const tcp::endpoint want(asio::ip::make_address(ip), 0);
  UniqueFd fd(::socket(want.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::bind(fd.get(), want.data(), static_cast<socklen_t>(want.size())) != 0) {
    throw std::runtime_error(std::string("bind ") + ip);
  }
  tcp::endpoint got;
  socklen_t len = static_cast<socklen_t>(got.capacity());
  ::getsockname(fd.get(), got.data(), &len);
  got.resize(len);
  return {std::move(fd), got};
}

}  // namespace

Listener listen_on(const char* ip, int backlog) {
  Listener l = bound_on(ip);
  if (::listen(l.fd.get(), backlog) != 0) {
    throw std::runtime_error("listen");
  }
  return l;
}

UniqueFd fill_backlog(const Listener& listener) {
  UniqueFd client(::socket(listener.addr.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(client.get(), listener.addr.data(), static_cast<socklen_t>(listener.addr.size())) !=
      0) {
    throw std::runtime_error("fill backlog");
  }
  return client;
}

bool has_pending_connection(const Listener& listener) {
  const int flags = ::fcntl(listener.fd.get(), F_GETFL);
  ::fcntl(listener.fd.get(), F_SETFL, flags | O_NONBLOCK);
  UniqueFd accepted(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return static_cast<bool>(accepted);
}

Listener refusing_on(const char* ip) { return bound_on(ip); }

Result<void> RecordingProtect::protect(int fd) {
  if (delay_.count() > 0) {
    std::this_thread::sleep_for(delay_);  // a slow protector, not a wait for an event
  }
  std::scoped_lock lock(lock_);
  fds_.push_back(fd);
  returned_at_ = std::chrono::steady_clock::now();
  return answer_;
}

std::vector<int> RecordingProtect::fds() const {
  std::scoped_lock lock(lock_);
  return fds_;
}

std::chrono::steady_clock::time_point RecordingProtect::returned_at() const {
  std::scoped_lock lock(lock_);
  return returned_at_;
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace qn::engine::test
