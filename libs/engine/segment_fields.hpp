#pragma once

// Where the fields a segmentation split or join rewrites stand in IPv4 and TCP
// headers (RFC 791 3.1, RFC 9293 3.1), and the TCP flags.

#include <cstddef>
#include <cstdint>

namespace qn::engine::segment_fields {

inline constexpr std::size_t kIpTotalLengthAt = 2, kIpIdentAt = 4, kIpChecksumAt = 10;
inline constexpr std::size_t kTcpSeqAt = 4, kTcpFlagsAt = 13, kTcpChecksumAt = 16;
inline constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10,
                              kCwr = 0x80;

}  // namespace qn::engine::segment_fields
