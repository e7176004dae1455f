#pragma once

// TCP headers (RFC 9293 3.1) with the options the core reads and writes: MSS,
// window scale (RFC 7323 2), SACK-permitted and SACK blocks (RFC 2018).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "base/bytes.hpp"
#include "tcpip/ip_addr.hpp"
#include "tcpip/tcp/seq.hpp"
#include "tcpip/wire/error.hpp"

namespace qn::tcpip {

inline constexpr std::size_t kTcpHeaderLen = 20;
inline constexpr std::size_t kMaxSackBlocks = 4;

namespace tcp_flag {
inline constexpr std::uint8_t FIN = 0x01;
inline constexpr std::uint8_t SYN = 0x02;
inline constexpr std::uint8_t RST = 0x04;
inline constexpr std::uint8_t PSH = 0x08;
inline constexpr std::uint8_t ACK = 0x10;
}  // namespace tcp_flag

class TcpView {
 public:
  // At least the fixed header, and a data offset of 20 bytes or more that the
  // segment covers. The checksum is not looked at.
  static std::expected<TcpView, WireError> checked(ByteSpan segment);

  std::uint16_t src_port() const { return load_be16(s_.data()); }
  std::uint16_t dst_port() const { return load_be16(s_.data() + 2); }
  SeqNum seq() const { return SeqNum(load_be32(s_.data() + 4)); }
  SeqNum ack() const { return SeqNum(load_be32(s_.data() + 8)); }
  std::size_t header_len() const { return (s_[12] >> 4) * 4u; }
  std::uint8_t flags() const { return s_[13] & 0x3F; }
  std::uint16_t window() const { return load_be16(s_.data() + 14); }
  ByteSpan options() const { return s_.subspan(kTcpHeaderLen, header_len() - kTcpHeaderLen); }
  ByteSpan payload() const { return s_.subspan(header_len()); }

 private:
  explicit TcpView(ByteSpan s) : s_(s) {}
  ByteSpan s_;
};

struct SackBlock {
  SeqNum left;
  SeqNum right;  // one past the last byte
};

struct TcpRepr {
  std::uint16_t src_port = 0;
  std::uint16_t dst_port = 0;
  SeqNum seq;
  SeqNum ack;
  std::uint8_t flags = 0;
  std::uint16_t window = 0;
  std::optional<std::uint16_t> mss;
  std::optional<std::uint8_t> window_scale;
  bool sack_permitted = false;
  std::array<SackBlock, kMaxSackBlocks> sack{};
  std::uint8_t sack_count = 0;
  ByteSpan payload;

  // Options are read leniently: a malformed option ends the list, and what was
  // read before it counts.
  static TcpRepr parse(const TcpView& view);

  // Sequence space taken: payload plus one each for SYN and FIN.
  std::uint32_t seq_len() const {
    return static_cast<std::uint32_t>(payload.size()) + ((flags & tcp_flag::SYN) ? 1 : 0) +
           ((flags & tcp_flag::FIN) ? 1 : 0);
  }
  std::size_t header_len() const;
  std::size_t buffer_len() const { return header_len() + payload.size(); }
  // Header, options, payload and the checksum over the IPv4 pseudo-header.
  void emit(std::uint8_t* out, const IpAddr& src, const IpAddr& dst) const;
};

}  // namespace qn::tcpip
