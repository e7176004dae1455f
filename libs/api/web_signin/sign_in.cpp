/*
 * Runs a browser sign-in from start to finish on the calling thread. The listener is bound first,
 * because its port goes into the address the browser opens and an early connection can then wait
 * in the queue. After that a loop accepts connections one at a time and passes loopback ones to
 * serve_callback until one yields a decision. The cancel flag and the deadline are looked at
 * between those steps, which is why accepting must not block.
 */
#include "api/web_signin/sign_in.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "api/percent_encode.hpp"
#include "api/web_signin/pkce.hpp"

namespace qn::api::web_signin {

namespace {

using namespace std::chrono_literals;

constexpr auto kAcceptWait = 100ms;

// Reads the error of the last system call, so call it before anything else that could change
// errno.
WebSignInError last_os_failure() { return WebSignInError::Io{Error::last_os_error().message()}; }

// A listener on 127.0.0.1 at a port the kernel picks, accepting without blocking.
std::expected<UniqueFd, WebSignInError> open_listener() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    return std::unexpected(last_os_failure());
  }
  // The zeroed port asks the kernel for a free one; listener_port() reads back which it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return std::unexpected(last_os_failure());
  }
  return fd;
}

std::expected<std::uint16_t, WebSignInError> listener_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(last_os_failure());
  }
  return ntohs(address.sin_port);
}

// Adds the flag to those already set. With a blocking accept, a cancel or the time limit would go
// unnoticed until someone connected.
std::expected<void, WebSignInError> accept_without_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(last_os_failure());
  }
  return {};
}

bool is_loopback(const sockaddr_in& peer) { return ntohl(peer.sin_addr.s_addr) >> 24 == 127; }

// The poll result is not needed: after a connection, a timeout or a signal the caller checks
// cancel and tries accept again.
void wait_for_connection(int listener) {
  pollfd p{listener, POLLIN, 0};
  ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kAcceptWait).count()));
}

}  // namespace

std::string desktop_auth_url(std::string_view web_base, std::uint16_t port,
                             std::string_view challenge) {
  // Drops repeated slashes too, so the joined path starts with exactly one.
  while (web_base.ends_with('/')) {
    web_base.remove_suffix(1);
  }
  return fmt::format("{}/auth/desktop/?port={}&challenge={}", web_base, port,
                     percent_encode(challenge));
}

std::expected<WebSignInGrant, WebSignInError> sign_in(
    std::string_view web_base, const SignInPageTexts& texts,
    std::shared_ptr<const std::atomic<bool>> cancel, std::chrono::steady_clock::duration limit,
    SignInOptions options) {
  auto listener = open_listener();
  if (!listener) {
    return std::unexpected(std::move(listener.error()));
  }
  const auto port = listener_port(listener->get());
  if (!port) {
    return std::unexpected(port.error());
  }
  if (auto nonblocking = accept_without_blocking(listener->get()); !nonblocking) {
    return std::unexpected(std::move(nonblocking.error()));
  }
  const PkcePair pkce = PkcePair::generate(*options.random);
  if (!options.opener->open(desktop_auth_url(web_base, *port, pkce.challenge))) {
    return std::unexpected(WebSignInError::Io{"could not open the browser"});
  }
  // The limit starts after the opener has returned, so time spent launching the browser does not
  // count against it.
  const MonoTime deadline = options.now() + limit;
  // The flag may have been set while the opener was running.
  if (cancel->load()) {
    return std::unexpected(WebSignInError::Cancelled{});
  }
  for (;;) {
    if (options.now() > deadline) {
      return std::unexpected(WebSignInError::TimedOut{});
    }
    sockaddr_in peer{};
    // accept4 overwrites the length, so it is set afresh on each turn.
    socklen_t peer_length = sizeof peer;
    UniqueFd connection(
        ::accept4(listener->get(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC));
    if (!connection) {
      // A peer that gave up before its accept (ECONNABORTED) ends nothing.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_for_connection(listener->get());
      } else if (errno != EINTR && errno != ECONNABORTED) {
        return std::unexpected(last_os_failure());
      }
    } else if (is_loopback(peer)) {  // anyone else gets no answer
      auto outcome = serve_callback(std::move(connection), texts, deadline, options.now);
      // Two layers: the optional says whether this connection decided anything, the expected
      // inside it whether that was a grant. An empty optional, after a 404, keeps the loop going.
      if (outcome && *outcome) {
        return WebSignInGrant{std::move(**outcome), pkce.verifier};
      }
      if (outcome) {
        return std::unexpected(std::move(outcome->error()));
      }
    }
    // Comes after the outcome, so a grant that has already arrived is returned even if cancel was
    // set meanwhile.
    if (cancel->load()) {
      return std::unexpected(WebSignInError::Cancelled{});
    }
  }
}

}  // namespace qn::api::web_signin
