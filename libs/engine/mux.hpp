#pragma once

// Proxied UDP flows share one VLESS connection to the node opened with the mux
// command; each flow is one sub-stream of mux frames on it. The pool keeps that
// connection (a session), which closes itself once it has had no sub-stream for
// the idle period, and can drop every session at once.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/async/queue.hpp"
#include "base/bytes.hpp"
#include "base/error.hpp"
#include "engine/outbound.hpp"
#include "proto/vless/address.hpp"

namespace qn::engine {

class MuxSession;

// A proxied flow's handle on its sub-stream. Dropping it ends the sub-stream: the
// End frame is queued (never waited for) and the id is freed.
class MuxSubstream {
 public:
  MuxSubstream(std::shared_ptr<MuxSession> session, std::uint16_t id);
  MuxSubstream(MuxSubstream&&) noexcept = default;
  MuxSubstream& operator=(MuxSubstream&&) = delete;
  ~MuxSubstream();

  // Queues one datagram frame; "mux session closed" once the sub-stream or its
  // session ended, or the session's "mux client closed" when its queue refuses
  // the frame. A datagram the full write queue cannot take is lost, as on
  // the wire, and still counts as sent.
  Result<void> send(ByteSpan datagram) const;
  std::uint16_t id() const { return id_; }

 private:
  std::shared_ptr<MuxSession> session_;
  std::uint16_t id_;
};

// What open_udp hands a flow: its sub-stream and the payloads the node sends on it.
// The queue ends when the node ends the sub-stream or the session closes.
struct MuxUdpStream {
  MuxUdpStream(MuxSubstream s, async::UnboundedQueue<Bytes>::Receiver r)
      : substream(std::move(s)), replies(std::move(r)) {}

  MuxSubstream substream;
  async::UnboundedQueue<Bytes>::Receiver replies;
};

class MuxPool {
 public:
  explicit MuxPool(std::shared_ptr<const Outbound> outbound,
                   std::chrono::milliseconds idle = std::chrono::seconds(16));
  MuxPool(const MuxPool&) = delete;
  MuxPool& operator=(const MuxPool&) = delete;

  // A new UDP sub-stream toward `target` on the pool's open session, dialling the
  // node first when that session is not connected yet.
  asio::awaitable<Result<MuxUdpStream>> open_udp(const proto::Target& target);
  // Closes every session: their flows see the end of their queues, and the next
  // open_udp dials afresh.
  void close_all();

  // Tests: the sessions in the list, the id the open session hands out next, and
  // the last id before it wraps to 1 (65535 unless a test narrows it).
  std::size_t session_count_for_test() const;
  void set_next_id_for_test(std::uint16_t id);
  void set_last_id_for_test(std::uint16_t id);
  // Bytes queued toward the node and not yet taken by the open session's writer.
  std::size_t queued_bytes_for_test() const;

 private:
  std::shared_ptr<MuxSession> pick_session(const asio::any_io_executor& executor);
  std::shared_ptr<MuxSession> first_open_session() const;

  const std::shared_ptr<const Outbound> outbound_;
  const std::chrono::milliseconds idle_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<MuxSession>> sessions_;  // guarded by lock_; creation order
};

}  // namespace qn::engine
