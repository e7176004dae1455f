#include "engine/tun_pumps.hpp"

#include <bit>
#include <cstring>
#include <utility>

#include "base/log.hpp"
#include "tcpip/wire/checksum.hpp"

namespace qn::engine {
namespace {

constexpr const char* kTarget = "qn_engine::stack";
constexpr std::size_t kReadBufferSize = 65535;
constexpr std::size_t kIpv6HeaderLength = 40;
constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10;

bool is_ipv6(ByteSpan packet) { return !packet.empty() && (packet[0] >> 4) == 6; }

}  // namespace

void queue_output_packet(TunOutput& output, ByteSpan packet) {
  // One raising side (here) and one lowering side (the writer): the check and the
  // increment after it cannot overshoot.
  if (output.pending->load() >= kOutputQueueLimit) {
    ++output.dropped;
    if (std::has_single_bit(output.dropped)) {
      QN_WARN(kTarget, "tun output queue full, dropped {} packet(s)", output.dropped);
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
  if (!output.batch.empty()) {
    // A writer already gone drops the batch.
    output.sender.send(std::exchange(output.batch, {}));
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
                                      std::shared_ptr<StackStats> stats) {
  Bytes buffer(kReadBufferSize);
  std::uint64_t dropped = 0;
  for (;;) {
    // Waits for the first packet, then takes what else is already there.
    auto read = co_await device->poll_recv(buffer);
    PacketBatch batch;
    while (read) {
      const std::size_t n = *read;
      stats->tx_bytes += n;
      if (n == 0) {
        break;  // an empty read (a test socket's closed peer) goes back to waiting
      }
      const ByteSpan packet(buffer.data(), n);
      if (is_ipv6(packet)) {
        if (const auto reset = ipv6_syn_reset(packet)) {
          auto sent = co_await device->poll_send(*reset);
          if (!sent) {
            QN_WARN(kTarget, "tun write error: {}", sent.error());
          }
        }
      } else if (commands.input_pending().load() >= kInputQueueLimit) {
        // One raising side (here) and one lowering side (the thread).
        ++dropped;
        if (std::has_single_bit(dropped)) {
          QN_WARN(kTarget, "lwip input queue full, dropped {} packet(s)", dropped);
        }
      } else {
        ++commands.input_pending();
        batch.add(packet);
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
        QN_WARN(kTarget, "tun read error: {}", read.error());
        co_return;
      }
    }
  }
}

asio::awaitable<void> tun_writer_task(OutputQueue::Receiver packets,
                                      std::shared_ptr<std::atomic<std::uint64_t>> pending,
                                      std::shared_ptr<async::PacketFd> device) {
  for (;;) {
    auto batch = co_await packets.recv();
    if (!batch) {
      co_return;
    }
    for (std::size_t i = 0; i < batch->size(); ++i) {
      --*pending;
      auto sent = co_await device->poll_send((*batch)[i]);
      if (!sent) {
        QN_WARN(kTarget, "tun write error: {}", sent.error());
      }
    }
  }
}

}  // namespace qn::engine
