// Reads from a TUN with offloads, turned into the packets the core takes.

#include "engine/gso_split.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "engine/vnet_header.hpp"
#include "support/packets.hpp"

namespace qn::engine::test {
namespace {

// Timestamps, as the kernel's TCP sends them: NOP, NOP, kind 8.
const Bytes kTimestamps = {1, 1, 8, 10, 0, 0, 0, 7, 0, 0, 0, 9};

// The division keeps the pattern from repeating every 256 bytes, so a segment cut at the wrong
// place shows up as different data.
Bytes pattern_bytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  return b;
}

// A header that leaves the checksum starting at `start` to the device.
VnetHeader tcp_at(std::uint16_t start) {
  VnetHeader h{};
  h.flags = vnet::kNeedsCsum;
  h.csum_start = start;
  h.csum_offset = 16;
  return h;
}

// Lays out the bytes as one read from the descriptor returns them: the virtio header, then the
// packet.
Bytes read_of(const VnetHeader& header, const Bytes& packet) {
  Bytes read(kVnetHeaderLength + packet.size());
  write_vnet_header(header, read.data());
  std::copy(packet.begin(), packet.end(), read.begin() + kVnetHeaderLength);
  return read;
}

// The header length of 52 is 20 bytes of IPv4, 20 of TCP and 12 of timestamps. One case below uses
// it with a packet that has no options and still expects that packet back whole.
VnetHeader tso(std::uint16_t gso_size) {
  VnetHeader h{};
  h.flags = vnet::kNeedsCsum;
  h.gso_type = vnet::kGsoTcpv4;
  h.hdr_len = 52;
  h.gso_size = gso_size;
  h.csum_start = 20;
  h.csum_offset = 16;
  return h;
}

// Copies the packets out of the batch, so that the tests can compare and index them as plain
// buffers.
std::vector<Bytes> packets_of(const PacketBatch& batch) {
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    out.emplace_back(batch[i].begin(), batch[i].end());
  }
  return out;
}

// As the kernel sends it to a device with TSO: one packet with all the data, the
// TCP checksum field holding only the pseudo-header's sum (here: anything).
Bytes tso_packet(const TcpSegment& whole, std::uint16_t ident) {
  Bytes p = ipv4_tcp(kTunApp, kTunRemote, whole);
  store_be16(&p[4], ident);
  // A value that fits no segment: the split must compute each checksum afresh, since building on
  // this one would leave a wrong result.
  store_be16(&p[36], 0xBEEF);
  return p;
}

TEST(SplitTunRead, SegmentationPacketBecomesTheSegmentsTheKernelWouldSend) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::size_t data;
    std::uint16_t gso_size;
    std::uint32_t seq;
    std::uint8_t want_first, want_middle, want_last;
  };
  const Case cases[] = {
      {"short last segment", kAck | kPsh, 3 * 1348 + 100, 1348, 5000, kAck, kAck, kAck | kPsh},
      {"whole last segment", kAck, 4 * 1348, 1348, 5000, kAck, kAck, kAck},
      {"FIN and PSH on the last only, CWR on the first only", kAck | kPsh | kFin | kCwr, 3 * 1000,
       1000, 5000, kAck | kCwr, kAck, kAck | kPsh | kFin},
      {"sequence numbers wrap", kAck, 3 * 1348, 1348, 0xFFFFF000, kAck, kAck, kAck},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes all = pattern_bytes(c.data);
    const TcpSegment whole{40000, 443, c.seq, 777, c.flags, all, kTimestamps};
    // The identifier starts two below the top of its range, so the third segment already wraps to
    // 0.
    Bytes read = read_of(tso(c.gso_size), tso_packet(whole, 0xFFFE));
    PacketBatch batch;
    ASSERT_TRUE(split_tun_read(read, batch));
    const auto got = packets_of(batch);
    // Rounds up: 4144 bytes in steps of 1348 give (4144 + 1347) / 1348 = 4 segments, and exactly
    // 5392 bytes also give 4, with no empty fifth.
    const std::size_t count = (c.data + c.gso_size - 1) / c.gso_size;
    ASSERT_EQ(got.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const std::size_t at = i * c.gso_size;
      const std::uint8_t flags = i == 0           ? c.want_first
                                 : i + 1 == count ? c.want_last
                                                  : c.want_middle;
      // The last segment ends with the data: in the first case it covers bytes 4044 to 4143, 100
      // in all.
      const Bytes payload(all.begin() + at, all.begin() + std::min(c.data, at + c.gso_size));
      Bytes want = ipv4_tcp(
          kTunApp, kTunRemote,
          {40000, 443, static_cast<std::uint32_t>(c.seq + at), 777, flags, payload, kTimestamps});
      // The identifier counts on from the first, wrapping.
      EXPECT_EQ(load_be16(&got[i][4]), static_cast<std::uint16_t>(0xFFFE + i));
      // The expected packet was built with its own identifier. The one received was checked just
      // above, so it is taken over before the whole packets are compared.
      std::copy(&got[i][4], &got[i][6], &want[4]);
      // The changed identifier makes the built header checksum stale, so the field is cleared on
      // both sides and checked by its residue instead.
      store_be16(&want[10], 0);
      Bytes seen = got[i];
      store_be16(&seen[10], 0);
      EXPECT_EQ(seen, want);
      // Summing data that includes its correct checksum leaves a residue of zero.
      EXPECT_EQ(ipv4_header_checksum_residue(got[i]), 0);
      EXPECT_EQ(ipv4_transport_checksum_residue(got[i]), 0);
    }
  }
}

// The kernel's partial sum in the checksum field at `field`: the pseudo-header's,
// folded and not complemented.
Bytes with_partial_checksum(Bytes p, std::size_t field) {
  // Adds the two addresses, the protocol and the transport length. Subtracting 20 assumes an IPv4
  // header without options.
  std::uint32_t sum = load_be16(&p[12]) + load_be16(&p[14]) + load_be16(&p[16]) +
                      load_be16(&p[18]) + p[9] + static_cast<std::uint32_t>(p.size() - 20);
  // Adds the carries back into the low 16 bits. One pass may not be enough: 0x1FFFF becomes
  // 0x10000 and only then 1.
  while (sum >> 16) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  store_be16(&p[field], static_cast<std::uint16_t>(sum));
  return p;
}

TEST(SplitTunRead, WholePacketsPassAndPartialChecksumsAreFinished) {
  const Bytes segment = ipv4_tcp(kTunApp, kTunRemote, {40000, 443, 1, 2, kAck, pattern_bytes(999)});
  // UDP with an odd payload, its checksum made byte by byte.
  Bytes udp = ipv4_unknown(kTunApp, kTunRemote, 20 + 8 + 33);
  // Protocol 17 is UDP. The rest of the header is filled in by hand: a length of 41 for 8 header
  // bytes and 33 of payload, and the checksum summed while its own field is zero.
  udp[9] = 17;
  store_be16(&udp[10], 0);
  store_be16(&udp[24], 8 + 33);
  store_be16(&udp[26], 0);
  store_be16(&udp[26], ipv4_transport_checksum_residue(udp));
  VnetHeader tcp_partial{};
  tcp_partial.flags = vnet::kNeedsCsum;
  tcp_partial.csum_start = 20;
  tcp_partial.csum_offset = 16;
  VnetHeader udp_partial = tcp_partial;
  // In UDP the checksum is 6 bytes into the header, so the field is at packet byte 26 rather than
  // 36.
  udp_partial.csum_offset = 6;
  struct Case {
    const char* name;
    VnetHeader header;
    Bytes packet;  // as the kernel hands it over
    Bytes want;
  };
  const Case cases[] = {
      {"no flags: as it is", VnetHeader{}, segment, segment},
      {"TCP checksum left to the device", tcp_partial, with_partial_checksum(segment, 36), segment},
      {"UDP checksum left to the device", udp_partial, with_partial_checksum(udp, 26), udp},
      {"segmentation packet within one segment", tso(1348), with_partial_checksum(segment, 36),
       segment},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes read = read_of(c.header, c.packet);
    PacketBatch batch;
    ASSERT_TRUE(split_tun_read(read, batch));
    // Also for the segmentation packet: its 999 bytes fit in one segment of 1348, so it comes out
    // once with its checksum finished.
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(Bytes(batch[0].begin(), batch[0].end()), c.want);
  }
}

TEST(SplitTunRead, RefusesWhatTheDeviceNeverOfferedOrWhatDoesNotFit) {
  // 40 bytes of headers and 3000 of data make 3040. The checksum cases rest on this size: a start
  // of 3041 is past the end, and 20 + 3019 = 3039 leaves room for only one of the field's two
  // bytes.
  const Bytes segment =
      ipv4_tcp(kTunApp, kTunRemote, {40000, 443, 1, 2, kAck, pattern_bytes(3000)});
  Bytes udp = ipv4_unknown(kTunApp, kTunRemote, 3000);
  udp[9] = 17;
  Bytes truncated = segment;
  // The IPv4 header still claims 3040 bytes.
  truncated.resize(2000);
  // Takes the header by value, so each case changes its own copy in one field.
  const auto with = [](VnetHeader h, auto change) {
    change(h);
    return h;
  };
  struct Case {
    const char* name;
    VnetHeader header;
    Bytes packet;
  };
  const Case cases[] = {
      {"TCPv6 segmentation", with(tso(1348), [](auto& h) { h.gso_type = vnet::kGsoTcpv6; }),
       segment},
      {"UDP segmentation", with(tso(1348), [](auto& h) { h.gso_type = vnet::kGsoUdp; }), segment},
      {"TCPv4 segmentation of UDP", tso(1348), udp},
      {"segments of no size", tso(0), segment},
      {"segmentation of a packet cut short", tso(1348), truncated},
      {"checksum start past the end", tcp_at(3041), segment},
      {"checksum field past the end", with(tcp_at(20), [](auto& h) { h.csum_offset = 3019; }),
       segment},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes read = read_of(c.header, c.packet);
    PacketBatch batch;
    EXPECT_FALSE(split_tun_read(read, batch));
    // A refused read must add nothing to the batch, not even the segments made before the fault
    // was seen.
    EXPECT_TRUE(batch.empty());
  }
  // One byte too short to hold even the virtio header.
  Bytes short_read(kVnetHeaderLength - 1);
  PacketBatch batch;
  EXPECT_FALSE(split_tun_read(short_read, batch));
}

}  // namespace
}  // namespace qn::engine::test
