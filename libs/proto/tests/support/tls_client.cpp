/*
 * Drives the client handshake over a loopback socket and turns its result into an encrypted reader
 * and writer. ClientHandshake does no I/O itself: tls_handshake() writes what it leaves in out and
 * feeds it what the socket delivers, until feed() reports the end. Tests then read application
 * data through read_data().
 */
#include "tls_client.hpp"

#include <fmt/format.h>

#include "base/async/tcp_split.hpp"
#include "proto/tls/record.hpp"

namespace qn::proto::test {
namespace {

constexpr std::uint32_t kHelloTime = 1'700'000'000;
// Record header, handshake header, legacy_version (RFC 8446 section 4.1.2).
constexpr std::size_t kRandomOffset = kRecordHeaderLen + 4 + 2;

}  // namespace

// The input must start at the record header and reach past the random. With TLS's 5-byte record
// header that is bytes 11 to 42. The result is a view into the caller's buffer.
ByteSpan client_random(ByteSpan client_hello) { return client_hello.subspan(kRandomOffset, 32); }

asio::ip::tcp::socket connect_loopback(asio::io_context& io, std::uint16_t port) {
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  return socket;
}

// A split_at above 0 tests a first record that arrives in two parts. The random source is held by
// reference and must outlive the coroutine.
asio::awaitable<Result<TlsSession>> tls_handshake(asio::ip::tcp::socket socket,
                                                  RealityConfig config, RandomSource& random,
                                                  std::size_t split_at) {
  auto halves = async::split(std::move(socket));
  if (!halves) {
    co_return std::move(halves.error());
  }
  auto& [tcp_reader, tcp_writer] = *halves;
  Bytes out;
  auto handshake = ClientHandshake::start(config, random, kHelloTime, out);
  if (!handshake) {
    co_return to_error(std::move(handshake.error()));
  }
  // Kept for the caller, since out is cleared and reused for later output.
  Bytes hello = out;
  Bytes received;
  Bytes chunk(kReadChunk);
  bool done = false;
  while (!done) {
    if (!out.empty()) {
      if (auto sent = co_await tcp_writer.write_all(out); !sent) {
        co_return std::move(sent.error());
      }
      out.clear();
    }
    auto read = co_await tcp_reader.read_some(chunk);
    if (!read) {
      co_return std::move(read.error());
    }
    const std::size_t n = *read;
    if (n == 0) {
      co_return to_error(handshake->closed_error());
    }
    received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    if (split_at > 0) {
      // Waits for one byte more than split_at, so that the second feed has something to add. With
      // split_at 100, reads of 60 and 80 bytes lead to feeds of 100 and 40.
      if (received.size() <= split_at) {
        continue;
      }
      auto first = handshake->feed(ByteSpan(received).first(split_at), out);
      if (!first) {
        co_return to_error(std::move(first.error()));
      }
      if (*first || !out.empty()) {
        co_return io_other("the handshake went on without the rest of the first record");
      }
      received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(split_at));
      split_at = 0;
    }
    // feed() gets everything received, so bytes that came in behind the handshake can reach the
    // reader only through established.leftover.
    auto fed = handshake->feed(received, out);
    received.clear();
    if (!fed) {
      co_return to_error(std::move(fed.error()));
    }
    done = *fed;
  }
  // The client flight: change_cipher_spec and Finished.
  if (auto sent = co_await tcp_writer.write_all(out); !sent) {
    co_return std::move(sent.error());
  }

  // Copied out first, because finish() consumes the handshake.
  HandshakeKeys keys = *handshake->handshake_keys_for_test();
  EstablishedSession established = std::move(*handshake).finish();
  auto server_key = AeadKey::create(established.server_key);
  if (!server_key) {
    co_return io_other(server_key.error().text());
  }
  TlsReader reader(
      std::move(tcp_reader),
      RecordOpener(std::move(*server_key), established.server_iv, established.leftover));
  auto writer =
      TlsWriter::create(std::move(tcp_writer), established.client_key, established.client_iv);
  if (!writer) {
    co_return std::move(writer.error());
  }
  co_return TlsSession{std::move(reader), std::move(*writer), std::move(hello), std::move(keys),
                       std::move(established)};
}

// Returns at least n bytes, and more when the last piece runs past n: two pieces of 8 bytes for n
// = 10 give 16. With n = 0 nothing is read.
asio::awaitable<Result<Bytes>> read_data(TlsReader& reader, std::size_t n) {
  Bytes all;
  while (all.size() < n) {
    auto outcome = co_await reader.poll_read();
    if (auto* data = std::get_if<read_outcome::Data>(&outcome)) {
      all.insert(all.end(), data->bytes.begin(), data->bytes.end());
    } else if (auto* failed = std::get_if<read_outcome::Failed>(&outcome)) {
      co_return std::move(failed->error).context("after {} of {} bytes", all.size(), n);
    } else if (std::holds_alternative<read_outcome::Eof>(outcome)) {
      co_return io_other(fmt::format("end of stream after {} of {} bytes", all.size(), n));
    } else {
      co_return io_other(fmt::format("undecryptable record after {} of {} bytes", all.size(), n));
    }
  }
  co_return all;
}

}  // namespace qn::proto::test
