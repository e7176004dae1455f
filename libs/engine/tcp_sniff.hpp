#pragma once

// Host names in a TCP flow's first bytes, for routing only: the TLS server name
// of a ClientHello, or the Host header of an HTTP request. Each looks only at the
// bytes it is given and never past their end; a partial message gives no name.

#include <optional>
#include <string>

#include "base/bytes.hpp"

namespace qn::engine {

// The first server name of a ClientHello at the start of `bytes`, lower-cased,
// each byte of 0x80 or above as '?'.
std::optional<std::string> sniff_tls_sni(ByteSpan bytes);
// The Host header's value without its port, lower-cased.
std::optional<std::string> sniff_http_host(ByteSpan bytes);
// Whether the bytes begin with an HTTP method token.
bool looks_like_http(ByteSpan bytes);
// Whether waiting for more bytes could still tell more: false while a TLS record
// or an HTTP request header is incomplete.
bool first_bytes_complete(ByteSpan bytes);

}  // namespace qn::engine
