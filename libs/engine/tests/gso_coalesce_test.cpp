// The writes a batch of the core's packets becomes on a TUN with offloads.

#include "engine/gso_coalesce.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "engine/vnet_header.hpp"
#include "support/packets.hpp"

namespace qn::engine::test {
namespace {

// With 20 bytes of IPv4 header and 20 of TCP header, a full segment is a 1400-byte packet.
constexpr std::size_t kMss = 1360;
// Two NOPs, then a SACK option of 10 bytes with one block. The padding makes it 12 bytes, so the
// TCP header stays a multiple of four.
const Bytes kSack = {1, 1, 5, 10, 0, 0, 0, 1, 0, 0, 0, 2};

// Each byte depends on its position in the stream, so segments made separately join into the same
// bytes as one large segment. The division keeps the pattern from repeating every 256 bytes:
// position 0 gives 0, position 256 gives 1.
Bytes stream_bytes(std::size_t n, std::size_t from = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<std::uint8_t>((from + i) * 13 + (from + i) / 241);
  }
  return b;
}

// The core's segment toward the application carrying stream bytes [at, at + n).
Bytes toward_app(std::uint32_t at, std::size_t n, std::uint8_t flags = kAck, Bytes options = {},
                 std::uint16_t port = 443) {
  // The sequence number follows the stream position, so two segments are consecutive exactly when
  // the second's `at` is the first's plus its length.
  return ipv4_tcp(kTunRemote, kTunApp,
                  {port, 40000, 1000 + at, 55, flags, stream_bytes(n, at), options});
}

PacketBatch batch_of(const std::vector<Bytes>& packets) {
  PacketBatch b;
  for (const auto& p : packets) {
    b.add(p);
  }
  return b;
}

// Steps through the batch by the count of the write just made, so the writes cover each packet
// once and in order. A write with a count of zero would keep the loop from ending.
std::vector<TunWrite> writes_of(const PacketBatch& batch, TunFraming framing) {
  std::vector<TunWrite> out;
  for (std::size_t i = 0; i < batch.size(); i += out.back().count) {
    out.push_back(next_tun_write(batch, i, framing));
    EXPECT_EQ(out.back().first, i);
  }
  return out;
}

std::vector<std::size_t> counts_of(const std::vector<TunWrite>& writes) {
  std::vector<std::size_t> out;
  for (const auto& w : writes) {
    out.push_back(w.count);
  }
  return out;
}

// The bytes one write puts on the descriptor.
Bytes written(const PacketBatch& batch, const TunWrite& w) {
  // The head goes out once, then each packet without its first `skip` bytes. In a merged run this
  // drops the packets' own headers, leaving one header in front of the joined payloads.
  Bytes out(w.head_bytes().begin(), w.head_bytes().end());
  for (std::size_t i = w.first; i < w.first + w.count; ++i) {
    out.insert(out.end(), batch[i].begin() + static_cast<std::ptrdiff_t>(w.skip), batch[i].end());
  }
  return out;
}

TEST(NextTunWrite, RunOfOneFlowBecomesOneSegmentationPacket) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    std::uint8_t last_flags;
    Bytes options;
  };
  const Case cases[] = {
      {"full segments", {kMss, kMss, kMss, kMss}, kAck, {}},
      {"short last with PSH", {kMss, kMss, 200}, kAck | kPsh, {}},
      {"two segments with options", {1000, 1000}, kAck, kSack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> packets;
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      packets.push_back(toward_app(static_cast<std::uint32_t>(at), c.sizes[i],
                                   i + 1 == c.sizes.size() ? c.last_flags : kAck, c.options));
      // Ends as the payload of the whole run: 1360 + 1360 + 200 = 2920 in the second case.
      at += c.sizes[i];
    }
    const PacketBatch batch = batch_of(packets);
    const auto writes = writes_of(batch, TunFraming::Offload);
    // One write that takes in the whole batch.
    ASSERT_EQ(counts_of(writes), std::vector<std::size_t>{c.sizes.size()});
    const Bytes out = written(batch, writes[0]);
    // 40 bytes, or 52 with the SACK option.
    const std::size_t headers = 40 + c.options.size();
    const VnetHeader h = read_vnet_header(out);
    EXPECT_EQ(h.flags, vnet::kNeedsCsum);
    EXPECT_EQ(h.gso_type, vnet::kGsoTcpv4);
    EXPECT_EQ(h.hdr_len, headers);
    // The first segment's payload sets the size; a shorter last one does not lower it.
    EXPECT_EQ(h.gso_size, c.sizes[0]);
    // Counted from the start of the IPv4 packet, not of the write. Start 20 plus offset 16 puts
    // the checksum field at byte 36, which the checks below read.
    EXPECT_EQ(h.csum_start, 20);
    EXPECT_EQ(h.csum_offset, 16);
    Bytes packet(out.begin() + kVnetHeaderLength, out.end());
    EXPECT_EQ(ipv4_header_checksum_residue(packet), 0);
    // The field holds the pseudo-header's sum alone; finished as the kernel
    // would, the packet is the one segment the whole run makes.
    Bytes pseudo_only = packet;
    // With the TCP part cleared, only the pseudo-header still adds to the sum. The residue is the
    // complement of that sum, so complementing it again gives the value expected in the field.
    std::fill(pseudo_only.begin() + 20, pseudo_only.end(), 0);
    EXPECT_EQ(load_be16(&packet[36]),
              static_cast<std::uint16_t>(~ipv4_transport_checksum_residue(pseudo_only)));
    Bytes finished = packet;
    // The field must be zero while the sum is taken, or its old value would be counted in.
    store_be16(&finished[36], 0);
    store_be16(&finished[36], ipv4_transport_checksum_residue(finished));
    // Compares the whole packet, so the IPv4 total length, the header checksum and the last
    // segment's flags must also be those of the merged segment.
    EXPECT_EQ(finished, toward_app(0, at, c.last_flags, c.options));
    EXPECT_EQ(packet.size(), headers + at);
  }
}

TEST(NextTunWrite, RunStopsWhereTheFlowDoesNotGoOnAlike) {
  // Each of these packets continues the stream at the right sequence number and differs in one
  // thing only, so that alone must end the run. Here it is the acknowledgement number, at byte 28:
  // 56 instead of 55.
  const Bytes other_ack = [] {
    Bytes p = toward_app(kMss, kMss);
    store_be32(&p[28], 56);
    return p;
  }();
  const Bytes other_window = [] {
    Bytes p = toward_app(kMss, kMss);
    // The window field, 14 bytes into the TCP header.
    store_be16(&p[34], 1000);
    return p;
  }();
  const Bytes other_ttl = [] {
    Bytes p = toward_app(kMss, kMss);
    p[8] = 63;
    return p;
  }();
  const Bytes trailing_byte = [] {
    Bytes p = toward_app(kMss, kMss);
    // The IPv4 total length is left as it was, so the packet is one byte longer than its header
    // says.
    p.push_back(0);
    return p;
  }();
  std::vector<Bytes> at_the_bound;  // 48 segments fill 65,320 bytes; 49 would not fit
  // 50 segments are two more than fit, so the second write must pick up the remaining pair.
  for (std::uint32_t i = 0; i < 50; ++i) {
    at_the_bound.push_back(toward_app(i * kMss, kMss));
  }
  struct Case {
    const char* name;
    std::vector<Bytes> packets;
    std::vector<std::size_t> want;
  };
  // The wanted numbers are packets per write. A short segment or one with PSH may still join a run
  // but closes it: 1360 and 100 bytes go together, and the next segment starts anew. A FIN, a pure
  // ACK or any changed header field is not joined at all.
  const Case cases[] = {
      {"a lone segment", {toward_app(0, kMss)}, {1}},
      {"a gap", {toward_app(0, kMss), toward_app(kMss, kMss), toward_app(3 * kMss, kMss)}, {2, 1}},
      {"an overlap", {toward_app(0, kMss), toward_app(kMss - 1, kMss)}, {1, 1}},
      {"PSH ends a run",
       {toward_app(0, kMss), toward_app(kMss, kMss, kAck | kPsh), toward_app(2 * kMss, kMss)},
       {2, 1}},
      {"PSH on the first", {toward_app(0, kMss, kAck | kPsh), toward_app(kMss, kMss)}, {1, 1}},
      {"FIN", {toward_app(0, kMss), toward_app(kMss, kMss, kAck | kFin)}, {1, 1}},
      {"an option appears", {toward_app(0, kMss), toward_app(kMss, kMss, kAck, kSack)}, {1, 1}},
      {"an option changes",
       {toward_app(0, kMss, kAck, kSack),
        toward_app(kMss, kMss, kAck, {1, 1, 5, 10, 0, 0, 0, 1, 0, 0, 0, 3})},
       {1, 1}},
      {"another flow", {toward_app(0, kMss), toward_app(kMss, kMss, kAck, {}, 444)}, {1, 1}},
      {"another ACK", {toward_app(0, kMss), other_ack}, {1, 1}},
      {"another window", {toward_app(0, kMss), other_window}, {1, 1}},
      {"another TTL", {toward_app(0, kMss), other_ttl}, {1, 1}},
      {"bytes past the total length", {toward_app(0, kMss), trailing_byte}, {1, 1}},
      {"a short middle segment",
       {toward_app(0, kMss), toward_app(kMss, 100), toward_app(kMss + 100, kMss)},
       {2, 1}},
      {"a longer second segment", {toward_app(0, 1000), toward_app(1000, kMss)}, {1, 1}},
      {"a pure ACK between",
       {toward_app(0, kMss), toward_app(kMss, 0), toward_app(kMss, kMss)},
       {1, 1, 1}},
      {"the 64 KiB bound", at_the_bound, {48, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PacketBatch batch = batch_of(c.packets);
    const auto writes = writes_of(batch, TunFraming::Offload);
    EXPECT_EQ(counts_of(writes), c.want);
    for (const auto& w : writes) {
      const Bytes out = written(batch, w);
      // The bound is on the packet; the virtio header in front of it is not counted.
      EXPECT_LE(out.size(), kVnetHeaderLength + kMaxGsoPacket);
      if (w.count == 1) {
        // Unchanged, behind a header that asks for nothing.
        const Bytes alone(batch[w.first].begin(), batch[w.first].end());
        EXPECT_EQ(Bytes(out.begin() + kVnetHeaderLength, out.end()), alone);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + kVnetHeaderLength), Bytes(kVnetHeaderLength, 0));
      }
    }
  }
}

TEST(NextTunWrite, WithoutOffloadEveryPacketGoesAlone) {
  const PacketBatch batch = batch_of({toward_app(0, kMss), toward_app(kMss, kMss)});
  struct Case {
    TunFraming framing;
    std::size_t head;
  };
  // Neither framing may merge, even though these two segments would form a run with offloads. They
  // differ only in what precedes each packet: nothing, or a header of zeros.
  for (const auto& c :
       {Case{TunFraming::Bare, 0}, Case{TunFraming::VnetHeader, kVnetHeaderLength}}) {
    SCOPED_TRACE(static_cast<int>(c.framing));
    const auto writes = writes_of(batch, c.framing);
    ASSERT_EQ(counts_of(writes), (std::vector<std::size_t>{1, 1}));
    for (const auto& w : writes) {
      Bytes want(c.head, 0);
      want.insert(want.end(), batch[w.first].begin(), batch[w.first].end());
      EXPECT_EQ(written(batch, w), want);
    }
  }
}

}  // namespace
}  // namespace qn::engine::test
