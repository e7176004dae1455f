// The IPv6 reset the TUN reader answers SYNs with.

#include "engine/tun_pumps.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/packets.hpp"

namespace qn::engine::test {
namespace {

const Ipv6 kApp = {0xfd, 0, 0x51, 0x4e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
const Ipv6 kServer = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};

TEST(Ipv6SynReset, AnswersASynWithRstAckFromWhereItWasSent) {
  struct Case {
    const char* name;
    std::uint32_t seq;
    std::uint8_t flags;
    std::size_t data;
    std::uint32_t want_ack;
  };
  const Case cases[] = {
      {"bare SYN", 1000, kSyn, 0, 1001},
      {"SYN with 10 bytes", 1000, kSyn, 10, 1011},
      {"SYN, FIN and 10 bytes", 1000, kSyn | kFin, 10, 1012},
      {"largest sequence number wraps", 0xFFFFFFFF, kSyn, 0, 0},
      {"PSH and URG are not looked at", 7, kSyn | 0x08 | 0x20, 0, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes syn = ipv6_tcp(kApp, kServer, {51000, 443, c.seq, 0, c.flags, Bytes(c.data, 'x')});
    const auto reset = ipv6_syn_reset(syn);
    ASSERT_TRUE(reset);
    const auto& r = *reset;
    EXPECT_EQ(r[0], 0x60);
    EXPECT_EQ(load_be16(&r[4]), 20);
    EXPECT_EQ(r[6], 6);
    EXPECT_EQ(r[7], 64);
    EXPECT_TRUE(std::equal(kServer.begin(), kServer.end(), &r[8]));
    EXPECT_TRUE(std::equal(kApp.begin(), kApp.end(), &r[24]));
    EXPECT_EQ(load_be16(&r[40]), 443);
    EXPECT_EQ(load_be16(&r[42]), 51000);
    EXPECT_EQ(load_be32(&r[44]), 0u);
    EXPECT_EQ(load_be32(&r[48]), c.want_ack);
    EXPECT_EQ(r[52], 0x50);
    EXPECT_EQ(r[53], kRst | kAck);
    EXPECT_EQ(load_be16(&r[54]), 0);
    EXPECT_EQ(load_be16(&r[58]), 0);
    EXPECT_EQ(ipv6_tcp_checksum_residue(r), 0) << "checksum " << load_be16(&r[56]);
  }
}

TEST(Ipv6SynReset, LeavesEverythingElseUnanswered) {
  const Bytes syn = ipv6_tcp(kApp, kServer, {});
  const auto with = [&](auto change) {
    Bytes p = syn;
    change(p);
    return p;
  };
  struct Case {
    const char* name;
    Bytes packet;
  };
  const Case cases[] = {
      {"SYN+ACK", ipv6_tcp(kApp, kServer, {40000, 80, 1, 1, kSyn | kAck, {}})},
      {"RST", ipv6_tcp(kApp, kServer, {40000, 80, 1, 0, kRst, {}})},
      {"SYN+RST", ipv6_tcp(kApp, kServer, {40000, 80, 1, 0, kSyn | kRst, {}})},
      {"plain ACK", ipv6_tcp(kApp, kServer, {40000, 80, 1, 1, kAck, {}})},
      {"UDP", with([](Bytes& p) { p[6] = 17; })},
      {"hop-by-hop header first", with([](Bytes& p) { p[6] = 0; })},
      {"53 bytes, short of the flags", Bytes(syn.begin(), syn.begin() + 53)},
      {"payload length beyond the packet", with([](Bytes& p) { store_be16(&p[4], 21); })},
      {"payload length below the flags", with([](Bytes& p) { store_be16(&p[4], 13); })},
      {"data offset beyond the payload", with([](Bytes& p) { p[52] = 0x60; })},
      {"IPv4", ipv4_tcp({10, 8, 0, 2}, {198, 18, 0, 5}, {})},
      {"empty", Bytes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ipv6_syn_reset(c.packet));
  }
}

}  // namespace
}  // namespace qn::engine::test
