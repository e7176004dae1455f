#pragma once

// Return codes of the raw API. The values are fixed: the bridge and the engine
// pass them through unchanged.

#include <cstdint>

namespace qn::tcpip {

using err_t = std::int8_t;

inline constexpr err_t ERR_OK = 0;
inline constexpr err_t ERR_MEM = -1;    // out of memory, send buffer or queue full
inline constexpr err_t ERR_BUF = -2;    // a packet would not fit its length field
inline constexpr err_t ERR_VAL = -6;    // an argument out of range (wrong address family)
inline constexpr err_t ERR_USE = -8;    // address in use
inline constexpr err_t ERR_CONN = -11;  // not in a state that allows it
inline constexpr err_t ERR_ABRT = -13;  // connection aborted
inline constexpr err_t ERR_RST = -14;   // connection reset by the peer
inline constexpr err_t ERR_CLSD = -15;  // connection closed
inline constexpr err_t ERR_ARG = -16;   // invalid argument

}  // namespace qn::tcpip
