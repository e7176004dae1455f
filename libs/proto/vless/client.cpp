/*
 * Builds a ready ProxyStream on a connected socket in a fixed order: split the socket, run the
 * handshake over both halves, wrap them in TLS record layers with the session keys, then send the
 * request. The flow decides whether reader and writer share a Vision state, and with it how the
 * header and the first data leave. A failing step ends the operation at once. Both public
 * functions only choose the RealityConfig and leave the rest to open_with.
 */
#include "proto/vless/client.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "proto/tls/client_handshake.hpp"

namespace qn::proto {
namespace {

constexpr const char* kHandshakeContext = "reality handshake";
constexpr const char* kRequestContext = "send VLESS header";

Error handshake_error(ProtoError e) { return to_error(std::move(e)).context(kHandshakeContext); }
// Socket errors are wrapped as a ProtoError so that they take the same conversion and context as
// protocol failures.
Error handshake_io_error(Error e) {
  return handshake_error(ProtoError{proto_error::Io{std::move(e)}});
}

// The handshake's socket work: write what it produced, read until it is done.
// `out` lives in the caller's frame, which lives as long as the whole operation.
asio::awaitable<Result<EstablishedSession>> run_handshake(async::TcpReadHalf& reader,
                                                          async::TcpWriteHalf& writer,
                                                          ClientHandshake& handshake, Bytes& out) {
  while (true) {
    // On the first pass `out` holds what ClientHandshake::start produced, later whatever feed left
    // there without finishing.
    if (!out.empty()) {
      if (auto sent = co_await writer.write_all(out); !sent) {
        co_return handshake_io_error(std::move(sent.error()));
      }
      // feed gets this same buffer, so without the clear, bytes already sent would go out again on
      // the next pass.
      out.clear();
    }
    auto got = co_await reader.receive(kReadChunk);
    if (!got) {
      co_return handshake_io_error(std::move(got.error()));
    }
    if (got->empty()) {
      co_return handshake_error(handshake.closed_error());
    }
    auto done = handshake.feed(*got, out);
    if (!done) {
      co_return handshake_error(std::move(done.error()));
    }
    // The loop ends here and its write at the top will not run again, so the last output has to be
    // sent before finish() consumes the handshake.
    if (*done) {
      // The client flight (change_cipher_spec and Finished) in one write.
      if (auto sent = co_await writer.write_all(out); !sent) {
        co_return handshake_io_error(std::move(sent.error()));
      }
      co_return std::move(handshake).finish();
    }
  }
}

asio::awaitable<Result<ProxyStream>> open_with(asio::ip::tcp::socket socket,
                                               const VlessClientConfig& config,
                                               RealityConfig reality, const Target& target,
                                               VlessCommand command, ByteSpan first_data,
                                               RandomSource& random, const Clock& clock) {
  auto halves = async::split(std::move(socket));
  if (!halves) {
    co_return handshake_io_error(std::move(halves.error()));
  }
  Bytes out;
  auto handshake = ClientHandshake::start(reality, random, unix_seconds_u32(clock.now()), out);
  if (!handshake) {
    co_return handshake_error(std::move(handshake.error()));
  }
  auto session = co_await run_handshake(halves->first, halves->second, *handshake, out);
  if (!session) {
    co_return std::move(session.error());
  }

  auto server_key = AeadKey::create(session->server_key);
  if (!server_key) {
    co_return handshake_io_error(io_other(server_key.error().text()));
  }
  // Bytes received beyond the end of the handshake are already out of the socket, so the opener
  // takes them as `leftover`; otherwise the first records would be lost. Reading uses the server's
  // key and IV, writing the client's.
  TlsReader tls_reader(
      std::move(halves->first),
      RecordOpener(std::move(*server_key), session->server_iv, std::move(session->leftover)));
  auto tls_writer =
      TlsWriter::create(std::move(halves->second), session->client_key, session->client_iv);
  if (!tls_writer) {
    co_return handshake_io_error(std::move(tls_writer.error()));
  }

  const auto flow = vless_flow(config.flow, command);
  auto header = vless_request_header(config.uuid, command, target.addr, target.port, flow);
  if (!header) {
    co_return std::move(header.error()).context(kRequestContext);
  }
  std::shared_ptr<SharedVisionState> vision;
  // One state serves both directions because what the reader sees steers the writer: a ServerHello
  // found in received data changes how later writes are padded. A null pointer turns Vision off in
  // both halves.
  if (flow) {
    vision = std::make_shared<SharedVisionState>(VisionState(config.uuid, config.vision_padding));
  }
  ProxyStream stream(VisionReader(std::move(tls_reader), vision),
                     VisionWriter(std::move(*tls_writer), vision, random));
  Result<void> sent;
  if (!vision) {
    // The header and the first data in one call (one record up to 16,384 bytes).
    header->insert(header->end(), first_data.begin(), first_data.end());
    // tls() goes past the Vision layer: the request header travels as plain record data, and
    // padding blocks begin only after it.
    sent = co_await stream.writer.tls().write_records(*header);
  } else if (sent = co_await stream.writer.tls().write_records(*header); sent) {
    if (!first_data.empty()) {
      sent = co_await stream.writer.write(first_data);
    } else {
      // With no data yet, an empty Continue block still opens the padded sequence. It carries the
      // UUID, which later blocks then leave out. With the default padding settings it has at least
      // 16 + 5 + 900 = 921 bytes.
      Bytes block;
      {
        // The lock covers only the building of the block and is released before the co_await, so
        // the mutex is not held across a suspension.
        std::scoped_lock guard(vision->mutex);
        block = vision_padding_block({}, VisionCommand::Continue, vision->state, true, random);
      }
      sent = co_await stream.writer.tls().write_records(block);
    }
  }
  if (!sent) {
    co_return std::move(sent.error()).context(kRequestContext);
  }
  co_return std::move(stream);
}

}  // namespace

// Both accepted spellings yield plain kVisionFlow, so the "-udp443" suffix does not reach the
// request. The Udp command gets no flow even when Vision is configured. The returned view points
// at a constant and does not depend on the lifetime of `configured`.
std::optional<std::string_view> vless_flow(std::string_view configured, VlessCommand command) {
  const bool vision_flow =
      configured == kVisionFlow || configured == fmt::format("{}-udp443", kVisionFlow);
  if (vision_flow && (command == VlessCommand::Tcp || command == VlessCommand::Mux)) {
    return kVisionFlow;
  }
  return std::nullopt;
}

// `config`, `target`, `first_data` and `clock` are used through references or a view across
// suspensions, so the caller must keep them alive until the operation completes.
asio::awaitable<Result<ProxyStream>> open_proxy_stream(asio::ip::tcp::socket socket,
                                                       const VlessClientConfig& config,
                                                       const Target& target, VlessCommand command,
                                                       ByteSpan first_data, RandomSource& random,
                                                       const Clock& clock) {
  co_return co_await open_with(std::move(socket), config, RealityConfig::from_client_config(config),
                               target, command, first_data, random, clock);
}

asio::awaitable<Result<ProxyStream>> open_proxy_stream_for_test(
    asio::ip::tcp::socket socket, const VlessClientConfig& config, RealityConfig reality,
    const Target& target, VlessCommand command, ByteSpan first_data, RandomSource& random,
    const Clock& clock) {
  co_return co_await open_with(std::move(socket), config, std::move(reality), target, command,
                               first_data, random, clock);
}

}  // namespace qn::proto
