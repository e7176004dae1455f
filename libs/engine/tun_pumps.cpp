#include "engine/tun_pumps.hpp"

#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "engine/gso_coalesce.hpp"
#include "engine/gso_split.hpp"
#include "engine/segment_fields.hpp"
#include "tcpip/wire/checksum.hpp"

namespace qn::engine {
namespace {

constexpr const char* kPumpsTarget = "qn_engine::stack";
// The largest IPv4 packet, a segmentation packet included.
constexpr std::size_t kMaxPacket = 65535;
constexpr std::size_t kIpv6HeaderLength = 40;
constexpr std::uint8_t kProtocolTcp = 6;
using namespace segment_fields;
// The most the "lwip" thread writes to the device itself in one hand-off: an
// answer, not a bulk transfer's batch. A write takes the kernel's receive path for
// all its bytes, which the writer runs beside the thread instead of in its way.
constexpr std::size_t kThreadWriteLimit = 4096;

bool is_ipv6(ByteSpan packet) { return !packet.empty() && (packet[0] >> 4) == 6; }

std::size_t header_length(TunFraming framing) {
  return framing == TunFraming::Bare ? 0 : kVnetHeaderLength;
}

iovec piece(ByteSpan bytes) { return iovec{const_cast<std::uint8_t*>(bytes.data()), bytes.size()}; }

// One whole packet, behind a header that asks for nothing where the framing has one.
asio::awaitable<Result<void>> send_whole(async::PacketFd& device, TunFraming framing,
                                         ByteSpan packet) {
  static constexpr std::array<std::uint8_t, kVnetHeaderLength> kNoRequest{};
  const std::array<iovec, 2> pieces = {piece(ByteSpan(kNoRequest).first(header_length(framing))),
                                       piece(packet)};
  auto sent = co_await device.poll_send_gathered(pieces);
  co_return sent;
}

// The pieces of `write` from `batch`: its head if it has one, then its packets.
void gather(const PacketBatch& batch, const TunWrite& write, std::vector<iovec>& pieces) {
  pieces.clear();
  if (write.head_len != 0) {
    pieces.push_back(piece(write.head_bytes()));
  }
  for (std::size_t k = write.first; k < write.first + write.count; ++k) {
    pieces.push_back(piece(batch[k].subspan(write.skip)));
  }
}

// Writes the batch from its front while the device takes each write at once; the
// number of packets done. A failed write is done too: as in the writer, the next
// packet goes on.
std::size_t write_while_ready(TunOutput& output) {
  std::size_t done = 0;
  while (done < output.batch.size()) {
    const TunWrite write = next_tun_write(output.batch, done, output.framing);
    gather(output.batch, write, output.pieces);
    auto sent = output.device->try_send_gathered(output.pieces);
    if (!sent && sent.error().kind() == IoKind::WouldBlock) {
      break;
    }
    if (!sent) {
      QN_WARN(kPumpsTarget, "tun write error: {}", sent.error());
    }
    *output.pending -= write.count;
    done += write.count;
  }
  return done;
}

}  // namespace

void queue_output_packet(TunOutput& output, ByteSpan packet) {
  // One raising side (here) and one lowering side (the writer): the check and the
  // increment after it cannot overshoot.
  if (output.pending->load() >= kOutputQueueLimit) {
    ++output.dropped;
    if (std::has_single_bit(output.dropped)) {
      QN_WARN(kPumpsTarget, "tun output queue full, dropped {} packet(s)", output.dropped);
    }
    return;
  }
  output.stats->rx_bytes += packet.size();
  ++*output.pending;
  output.batch.add(packet);
  if (output.batch.full()) {
    send_output_batch(output);
  }
}

void send_output_batch(TunOutput& output) {
  if (output.batch.empty()) {
    return;
  }
  // The writer has written all it was given (it lowers the count only after a
  // batch's last write), so what the thread writes now comes behind it, and an
  // answer costs no hand-off and no wake-up of the writer.
  std::size_t done = 0;
  if (*output.writer_batches == 0 && output.batch.bytes() <= kThreadWriteLimit) {
    done = write_while_ready(output);
  }
  PacketBatch rest;
  if (done == 0) {
    rest = std::exchange(output.batch, {});
  } else {
    for (std::size_t i = done; i < output.batch.size(); ++i) {
      rest.add(output.batch[i]);
    }
    output.batch = {};
  }
  if (!rest.empty()) {
    // Only this thread raises the count, so the writer cannot see it at 0 with
    // this batch queued. A writer already gone drops the batch.
    ++*output.writer_batches;
    output.sender.send(std::move(rest));
  }
}

std::optional<std::array<std::uint8_t, kIpv6ResetLength>> ipv6_syn_reset(ByteSpan p) {
  if (!is_ipv6(p)) {
    return std::nullopt;
  }
  // The TCP header must follow the fixed header directly.
  if (p.size() <= 6 || p[6] != kProtocolTcp || p.size() < kIpv6HeaderLength) {
    return std::nullopt;
  }
  const std::size_t payload = load_be16(&p[4]);
  // 14 bytes reach the TCP flags.
  if (kIpv6HeaderLength + payload > p.size() || payload < 14) {
    return std::nullopt;
  }
  const std::uint8_t flags = p[53];
  if (!(flags & kSyn) || (flags & (kAck | kRst))) {
    return std::nullopt;
  }
  const std::size_t header = static_cast<std::size_t>(p[52] >> 4) * 4;
  if (header > payload) {
    return std::nullopt;
  }
  // The SYN and a FIN each take one sequence number besides the data.
  const std::uint32_t ack = load_be32(&p[44]) + static_cast<std::uint32_t>(payload - header) + 1 +
                            ((flags & kFin) ? 1 : 0);

  std::array<std::uint8_t, kIpv6ResetLength> r{};
  r[0] = 0x60;
  store_be16(&r[4], 20);
  r[6] = kProtocolTcp;
  r[7] = 64;
  std::memcpy(&r[8], &p[24], 16);  // from the SYN's destination
  std::memcpy(&r[24], &p[8], 16);  // to its source
  std::memcpy(&r[40], &p[42], 2);  // from its destination port
  std::memcpy(&r[42], &p[40], 2);  // to its source port
  store_be32(&r[48], ack);
  r[52] = 0x50;
  r[53] = kRst | kAck;
  // RFC 8200 section 8.1: source, destination, 32-bit upper-layer length, three
  // zero bytes, next header. Its sum equals the IPv4 layout's with 16-byte addresses.
  tcpip::Checksum sum;
  sum.add_pseudo_header(tcpip::IpAddr::from_bytes(tcpip::IpType::V6, &r[8]),
                        tcpip::IpAddr::from_bytes(tcpip::IpType::V6, &r[24]), kProtocolTcp, 20);
  sum.add(ByteSpan(&r[40], 20));
  store_be16(&r[56], sum.finish());
  return r;
}

asio::awaitable<void> tun_reader_task(StackSender commands, std::shared_ptr<async::PacketFd> device,
                                      TunFraming framing, std::shared_ptr<StackStats> stats) {
  const std::size_t header = header_length(framing);
  Bytes buffer(header + kMaxPacket);
  std::uint64_t dropped = 0;
  std::uint64_t refused = 0;
  for (;;) {
    // Waits for the first packet, then takes what else is already there.
    auto read = co_await device->poll_recv(buffer);
    PacketBatch batch;
    while (read) {
      const std::size_t n = *read;
      if (n == 0) {
        break;  // an empty read (a test socket's closed peer) goes back to waiting
      }
      const std::span<std::uint8_t> whole(buffer.data(), n);
      const ByteSpan packet = whole.subspan(std::min(header, n));
      stats->tx_bytes += packet.size();
      if (is_ipv6(packet)) {
        if (const auto reset = ipv6_syn_reset(packet)) {
          auto sent = co_await send_whole(*device, framing, *reset);
          if (!sent) {
            QN_WARN(kPumpsTarget, "tun write error: {}", sent.error());
          }
        }
      } else if (commands.input_pending().load() >= kInputQueueLimit) {
        // One raising side (here) and one lowering side (the thread).
        ++dropped;
        if (std::has_single_bit(dropped)) {
          QN_WARN(kPumpsTarget, "lwip input queue full, dropped {} packet(s)", dropped);
        }
      } else {
        const std::size_t before = batch.size();
        if (header == 0) {
          batch.add(packet);
        } else if (!split_tun_read(whole, batch)) {
          ++refused;
          if (std::has_single_bit(refused)) {
            QN_WARN(kPumpsTarget, "tun packet with an offload request we cannot follow, dropped {}",
                    refused);
          }
        }
        commands.input_pending() += batch.size() - before;
        // A segmentation packet goes at once: its segments are a third of the
        // core's window, which waiting for the next read would hold here.
        if (batch.size() - before > 1) {
          break;
        }
      }
      if (batch.full()) {
        break;
      }
      read = device->try_recv(buffer);
    }
    if (!batch.empty() && !send_stack_command(commands, stack_command::Packets(std::move(batch)))) {
      co_return;  // the thread is gone
    }
    if (!read) {
      const IoKind kind = read.error().kind();
      if (kind != IoKind::Interrupted && kind != IoKind::WouldBlock) {
        QN_WARN(kPumpsTarget, "tun read error: {}", read.error());
        co_return;
      }
    }
  }
}

asio::awaitable<void> tun_writer_task(OutputQueue::Receiver packets,
                                      std::shared_ptr<std::atomic<std::uint64_t>> pending,
                                      std::shared_ptr<std::atomic<std::uint64_t>> writer_batches,
                                      std::shared_ptr<async::PacketFd> device, TunFraming framing) {
  std::vector<iovec> pieces;
  for (;;) {
    auto batch = co_await packets.recv();
    if (!batch) {
      co_return;
    }
    for (std::size_t i = 0; i < batch->size();) {
      const TunWrite write = next_tun_write(*batch, i, framing);
      gather(*batch, write, pieces);
      *pending -= write.count;
      i += write.count;
      auto sent = co_await device->poll_send_gathered(pieces);
      if (!sent) {
        QN_WARN(kPumpsTarget, "tun write error: {}", sent.error());
      }
    }
    // Every write of the batch has returned: the thread may write behind them.
    --*writer_batches;
  }
}

}  // namespace qn::engine
