#pragma once

// The tunnel side's whole conversation with one client: "cmd" lines in from the
// stream's read half, "evt" lines out through one writer task, the tunnel owned
// for as long as the client is there and taken down when the session ends. Two
// variants: the per-connection helper's, beside its watch on the client process,
// and the tunnel service's, one client at a time.

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/async/semaphore.hpp"
#include "base/async/tcp_split.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "helper/event_channel.hpp"
#include "helper/helper_state.hpp"
#include "helper/session_tasks.hpp"
#include "helper/tunnel_commands.hpp"
#include "net/session.hpp"

namespace qn::helper {

// Not an aggregate: GCC 12 miscompiles an aggregate temporary inside a co_await,
// such as this defaulted argument.
struct SessionOptions {
  SessionOptions() = default;

  // Each wait for a line; the silence check comes after one passes without a line.
  std::chrono::steady_clock::duration line_wait = std::chrono::seconds(2);
  // Strictly more than this since the last line ends the session.
  std::chrono::steady_clock::duration silence_limit = std::chrono::seconds(10);
  // How long the end waits for the events already queued to be written.
  std::chrono::steady_clock::duration writer_grace = std::chrono::seconds(1);
  // Past this many bytes of events queued for the client, the session ends.
  std::size_t max_queued_event_bytes = helper::max_queued_event_bytes;
  // Between two checks that the helper's parent process still lives.
  std::chrono::steady_clock::duration parent_poll = std::chrono::seconds(2);
  std::shared_ptr<const MonotonicClock> clock = std::make_shared<SteadyClock>();
  StartTunnel start_tunnel = net::start_tunnel_session;
};

// The helper's session ended by itself: none for an end of stream or "shutdown",
// otherwise why ("GUI stopped heart-beating", "oversized message", a read error).
struct SessionEnded {
  std::optional<Error> reason;
};
// The parent process went away first: the session was dropped without its end
// steps (nothing more was sent), its tasks aborted and its tunnel stopped.
struct ParentGone {};
using HelperSessionEnd = std::variant<SessionEnded, ParentGone>;

// The per-connection helper's session over a link whose hello was already sent.
// Without a parent pid (or with 0) there is no watch.
asio::awaitable<HelperSessionEnd> run_helper_session(async::StreamReadHalf reader,
                                                     async::StreamWriteHalf writer,
                                                     std::optional<std::uint32_t> parent_pid,
                                                     SessionOptions options = {});

// The tunnel record of the client the service is serving, so that the service can
// take that client's tunnel down itself before it returns.
class AdmittedClient {
 public:
  void publish(const std::shared_ptr<SharedHelperState>& state);
  // Empties the slot if it still holds `state` (or a record already gone).
  void withdraw(const SharedHelperState* state);
  // The record of the client being served, if any.
  std::shared_ptr<SharedHelperState> current() const;

 private:
  mutable std::mutex lock_;
  // Weak: a client that leaves takes its record with it.
  std::weak_ptr<SharedHelperState> state_;  // guarded by lock_
};

// What the tunnel service shares with every client session.
struct ServiceContext {
  // A constructor, for the same reason as SessionOptions'.
  explicit ServiceContext(
      std::shared_ptr<async::AsyncSemaphore> permit,
      std::shared_ptr<AdmittedClient> admitted = std::make_shared<AdmittedClient>())
      : client_permit(std::move(permit)), admitted_client(std::move(admitted)) {}

  // One permit: one client window at a time.
  std::shared_ptr<async::AsyncSemaphore> client_permit;
  // Filled by the client holding the permit for as long as it is served.
  std::shared_ptr<AdmittedClient> admitted_client;
};

// One admitted client of the tunnel service: refused at once while another holds
// the permit, otherwise greeted with the service's hello and served. `client_label`
// names the client in the log lines only.
asio::awaitable<void> run_service_client(std::string client_label, async::StreamReadHalf reader,
                                         async::StreamWriteHalf writer, ServiceContext context,
                                         SessionOptions options = {});

// One "result" line for "hello" with ok false and `text`; a failed write is ignored.
asio::awaitable<void> send_hello_refusal(async::StreamWriteHalf& writer, std::string_view text);

// A client that failed the service's owner rule: the "not-owner" refusal, then
// the connection is closed.
asio::awaitable<void> reply_not_owner(asio::local::stream_protocol::socket stream);

}  // namespace qn::helper
