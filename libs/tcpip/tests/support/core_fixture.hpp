#pragma once

// A core with a catch-all listener and UDP endpoint, as the bridge sets them up,
// fed with crafted packets. Output packets and callbacks are recorded.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "tcpip/core.hpp"
#include "tcpip/wire/tcp.hpp"

namespace qn::tcpip::test {

inline const IpAddr kApp = IpAddr::v4(192, 0, 2, 1);
inline const IpAddr kServer = IpAddr::v4(203, 0, 113, 5);
inline constexpr std::uint16_t kAppPort = 40000;
inline constexpr std::uint16_t kServerPort = 443;

// One packet as it left the core.
struct Sent {
  IpAddr src;
  IpAddr dst;
  std::uint8_t ttl = 0;
  std::uint8_t protocol = 0;
  bool ip_checksum_ok = false;
  bool l4_checksum_ok = false;
  TcpRepr tcp;  // when protocol is TCP
  std::uint16_t udp_src = 0, udp_dst = 0, udp_checksum = 0;
  Bytes payload;  // TCP or UDP payload
  Bytes raw;
};

Sent parse_sent(const Bytes& packet);

// Builds an IPv4 packet around a TCP segment; checksums are correct.
Bytes tcp_packet(const IpAddr& src, const IpAddr& dst, const TcpRepr& tcp);
Bytes udp_packet(const IpAddr& src, std::uint16_t sport, const IpAddr& dst, std::uint16_t dport,
                 ByteSpan payload);

struct Recorder {
  std::vector<TcpHandle> accepted;
  int accept_mem_errors = 0;
  Bytes received;
  int recv_calls = 0;
  int fins = 0;
  std::uint32_t sent_bytes = 0;
  std::vector<err_t> errors;
  // Behaviour knobs.
  bool refuse = false;         // accept returns ERR_VAL
  bool abort_in_recv = false;  // recv aborts its own connection
  bool recved_all = false;     // recv calls tcp_recved at once
  Core* core = nullptr;
};

class CoreFixture : public ::testing::Test {
 protected:
  CoreFixture();

  // Feeds one packet at the current time.
  void feed(const Bytes& packet) { core.ip_input(packet, now); }
  void feed_tcp(const TcpRepr& seg, const IpAddr& src = kApp, const IpAddr& dst = kServer) {
    feed(tcp_packet(src, dst, seg));
  }
  // A segment from the application to the server with the usual ports.
  TcpRepr from_app(std::uint8_t flags, SeqNum seq, SeqNum ack = SeqNum(0),
                   ByteSpan payload = {}) const;
  // Runs the timers up to now + ms, tick by tick.
  void advance(std::uint32_t ms);
  // Takes and clears the packets sent so far.
  std::vector<Sent> take();

  // Handshake with the given SYN options; returns the accepted connection.
  TcpHandle establish(bool window_scale = true, bool sack = true, std::uint16_t mss = 1460);

  std::uint32_t now = 1000;
  Core core{now, 0x12345678};
  Recorder rec;
  TcpHandle listener;
  UdpHandle udp;
  std::vector<Bytes> out;
  SeqNum app_seq{1000};  // next sequence number of the application
  SeqNum server_seq;     // next sequence number of the server side, after the handshake
  struct UdpIn {
    Bytes data;
    IpAddr src;
    std::uint16_t port;
  };
  std::vector<UdpIn> udp_in;
};

}  // namespace qn::tcpip::test
