/*
 * Finds out whether the installed service can be used, from its socket and the first line it
 * sends. service_socket_path gives the address, or none when the service is switched off;
 * connect_service makes one attempt with separate time limits for the connect and the greeting,
 * and answers Connected, NeedsInstall, Refused or Unavailable.
 */
#include <unistd.h>

#include "backend/tunnel_side.hpp"
#include "backend/version.hpp"
#include "base/async/timeout.hpp"
#include "base/build_info.hpp"
#include "base/log.hpp"
#include "helper/line_codec.hpp"

namespace qn::backend {

std::atomic<bool> USE_SERVICE{true};

namespace {

using namespace service_probe;

// True, with the reason logged, when the greeting service must be upgraded.
bool needs_upgrade(const helper::event::Hello& hello) {
  // The protocol must match exactly, so a service with a higher number is also reported for an
  // upgrade. The app version counts only when the service's is the older one.
  if (hello.version != protocol_version) {
    QN_WARN(vpn_log_target, "installed service speaks protocol {}, app {}: it needs an upgrade",
            hello.version, protocol_version);
    return true;
  }
  if (version_older(hello.app_version, program_version)) {
    QN_INFO(vpn_log_target, "installed service is {}, this app {}: it needs an upgrade",
            hello.app_version, program_version);
    return true;
  }
  return false;
}

ServiceProbe judge_refusal(const helper::event::Result& result) {
  // This one error leads to an install; another error's text is kept in Refused, and a missing one
  // becomes "service busy".
  if (result.error == "not-owner") {
    QN_INFO(vpn_log_target, "the installed service belongs to another user: taking it over");
    return NeedsInstall{};
  }
  return Refused(result.error.value_or("service busy"));
}

}  // namespace

std::optional<std::string> service_socket_path(const TunnelSideOptions& options) {
  if (!USE_SERVICE.load() || options.environment->get("QUORVANET_NO_SERVICE")) {
    return std::nullopt;
  }
  return "unix:" + options.service_socket.string();
}

asio::awaitable<ServiceProbe> connect_service(std::string address, TunnelSideTimings timings) {
  // The service runs as root; a peer of this user's own is no stranger either.
  auto connected = co_await async::with_timeout(
      helper::connect_ipc_endpoint(std::move(address), ::getuid()), timings.service_connect);
  // The outer test catches the timeout, the inner one a connect that failed in time.
  if (!connected || !*connected) {
    co_return Unavailable{};
  }
  LinkLineReader reader(std::move((*connected)->reader));
  auto writer = std::move((*connected)->writer);
  auto first = co_await async::with_timeout(reader.next_line(), timings.service_hello);
  if (!first || !*first) {
    co_return Unavailable{};
  }
  const auto* line = std::get_if<std::string>(&**first);
  if (line == nullptr) {
    co_return Unavailable{};
  }
  const auto event = helper::decode_event_line(*line);
  if (!event) {
    co_return Unavailable{};
  }
  if (const auto* hello = std::get_if<helper::event::Hello>(&*event)) {
    if (needs_upgrade(*hello)) {
      co_return NeedsInstall{};
    }
    // The reader moves out together with the writer, so anything it may have read past the
    // greeting is kept.
    co_return Connected(std::move(reader), std::move(writer));
  }
  // A result that is ok is no greeting and falls through to Unavailable.
  if (const auto* result = std::get_if<helper::event::Result>(&*event); result && !result->ok) {
    co_return judge_refusal(*result);
  }
  co_return Unavailable{};
}

}  // namespace qn::backend
