#pragma once

// The two tasks between the TUN descriptor and the "lwip" thread. Both directions
// are bounded and drop instead of waiting, with a warning at every power of two
// of the drop count. IPv6 never enters the core: a TCP SYN is answered with a
// reset here, so the application fails at once, and anything else is dropped.

#include <sys/uio.h>

#include <array>
#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/async/packet_fd.hpp"
#include "base/async/queue.hpp"
#include "base/bytes.hpp"
#include "engine/packet_batch.hpp"
#include "engine/stack.hpp"
#include "engine/tun_framing.hpp"

namespace qn::engine {

inline constexpr std::uint64_t kInputQueueLimit = 8192;    // Packet commands waiting
inline constexpr std::uint64_t kOutputQueueLimit = 16384;  // packets toward the writer

using OutputQueue = async::UnboundedQueue<PacketBatch>;

// The output side as the "lwip" thread holds it.
struct TunOutput {
  OutputQueue::Sender sender;
  // Queued and not yet taken by the writer (or written by the thread).
  std::shared_ptr<std::atomic<std::uint64_t>> pending;
  // Batches handed to the writer whose last write has not returned yet: raised
  // here before each hand-off, lowered by the writer after the batch's last write.
  // At 0 the writer has written everything it was given.
  std::shared_ptr<std::atomic<std::uint64_t>> writer_batches;
  std::shared_ptr<async::PacketFd> device;
  TunFraming framing;
  std::shared_ptr<StackStats> stats;
  std::uint64_t dropped = 0;
  PacketBatch batch{};          // queued since the last hand-off
  std::vector<iovec> pieces{};  // of the thread's own writes
};

// Queues one packet the core emitted; on the "lwip" thread.
void queue_output_packet(TunOutput& output, ByteSpan packet);
// Sends what was queued since the last hand-off (a full batch goes by itself).
// A small batch, while the writer holds nothing, the thread writes to the device
// itself, as far as the device takes it without waiting; the rest, a large batch,
// and everything while the writer holds something go to the writer in one piece,
// behind what it holds.
void send_output_batch(TunOutput& output);

inline constexpr std::size_t kIpv6ResetLength = 60;
// The RST+ACK that answers an IPv6 TCP SYN without extension headers, or nothing.
std::optional<std::array<std::uint8_t, kIpv6ResetLength>> ipv6_syn_reset(ByteSpan packet);

// Runs until a read error, until the thread is gone, or until aborted. Under
// offload, a read the kernel's segmentation left whole reaches the core as its
// segments.
asio::awaitable<void> tun_reader_task(StackSender commands, std::shared_ptr<async::PacketFd> device,
                                      TunFraming framing, std::shared_ptr<StackStats> stats);
// Runs until the output queue is closed and drained, or until aborted. Under
// offload, a flow's consecutive segments in one batch go in one write.
asio::awaitable<void> tun_writer_task(OutputQueue::Receiver packets,
                                      std::shared_ptr<std::atomic<std::uint64_t>> pending,
                                      std::shared_ptr<std::atomic<std::uint64_t>> writer_batches,
                                      std::shared_ptr<async::PacketFd> device, TunFraming framing);

}  // namespace qn::engine
