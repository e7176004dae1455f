#pragma once

// Our TLS client without the VLESS layer, for peers that are no REALITY node:
// the handshake driven over a socket step by step, then the record stream, and
// what a test compares with the peer (keys, the bytes left over).

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/random.hpp"
#include "proto/tls/client_handshake.hpp"
#include "proto/tls/stream.hpp"

namespace qn::proto::test {

struct TlsSession {
  TlsReader reader;
  TlsWriter writer;
  Bytes client_hello;              // the record as sent
  HandshakeKeys handshake;         // handshake traffic keys
  EstablishedSession established;  // application keys; `leftover` as the reader got it
};

// The ClientHello random inside a ClientHello record.
ByteSpan client_random(ByteSpan client_hello);

// A socket connected to 127.0.0.1:port (throws when nothing listens there).
asio::ip::tcp::socket connect_loopback(asio::io_context& io, std::uint16_t port);

// Errors of the handshake are ProtoError values. With `split_at` set, the first
// `split_at` bytes of the server's answer are fed alone, and the handshake must
// ask for more before the rest follows.
asio::awaitable<Result<TlsSession>> tls_handshake(asio::ip::tcp::socket socket,
                                                  RealityConfig config, RandomSource& random,
                                                  std::size_t split_at = 0);

// Data outcomes of `reader` until `n` bytes have come; any other outcome is an
// error naming it.
asio::awaitable<Result<Bytes>> read_data(TlsReader& reader, std::size_t n);

}  // namespace qn::proto::test
