#pragma once

namespace qn::tcpip {

// Why a packet was not taken apart. Such packets are dropped without an answer.
enum class WireError {
  Truncated,     // shorter than its fixed header
  BadVersion,    // not IPv4
  BadHeaderLen,  // a header length below the minimum or beyond the packet
  BadTotalLen,   // the IPv4 total length exceeds the bytes received
};

}  // namespace qn::tcpip
