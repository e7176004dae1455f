/*
 * Opens the outbound stream of a flow, through the proxy or directly, and hides the difference
 * behind one reader and one writer. connect_outbound picks the path from the route action; the
 * proxied one runs through dial_outbound, which puts a time limit around proxy_stream. The first
 * data travels differently: the proxied path hands it to the dialer as part of the set-up, while
 * the direct path writes it once connected.
 */
#include "engine/dial.hpp"

#include <chrono>

#include "base/async/timeout.hpp"
#include "engine/direct.hpp"
#include "engine/proxy_connect.hpp"

namespace qn::engine {
namespace {

// The bound of a direct connect as a whole, over its 10 s attempts.
constexpr auto kDirectConnectBound = std::chrono::seconds(60);

// The proxied stream as the relays see it.
class ProxyReader final : public StreamReader {
 public:
  explicit ProxyReader(proto::VisionReader reader) : reader_(std::move(reader)) {}

  asio::awaitable<ReadResult> read() override {
    auto chunk = co_await reader_.read();
    if (!chunk) {
      co_return std::move(chunk.error());
    }
    // An empty chunk becomes an empty optional, the same answer DirectReader gives, so relays need
    // not know which kind of stream they read.
    if (chunk->empty()) {
      co_return std::optional<Bytes>();
    }
    co_return std::optional<Bytes>(std::move(*chunk));
  }

 private:
  proto::VisionReader reader_;
};

class ProxyWriter final : public StreamWriter {
 public:
  explicit ProxyWriter(proto::VisionWriter writer) : writer_(std::move(writer)) {}

  asio::awaitable<Result<void>> write_all(ByteSpan data) override {
    co_return co_await writer_.write(data);
  }
  asio::awaitable<Result<void>> shutdown() override { co_return co_await writer_.shutdown(); }

 private:
  proto::VisionWriter writer_;
};

asio::awaitable<Result<OutboundStream>> proxy_stream(const Outbound& outbound,
                                                     const proto::Target& target,
                                                     proto::VlessCommand command,
                                                     ByteSpan first_data) {
  // A dialer set on the Outbound replaces connect_proxy entirely, but still runs under
  // dial_outbound's time limit.
  if (outbound.dialer_for_test) {
    co_return co_await outbound.dialer_for_test->dial(outbound, target, command, first_data);
  }
  auto stream = co_await connect_proxy(outbound, target, command, first_data);
  if (!stream) {
    co_return std::move(stream.error());
  }
  co_return OutboundStream(std::make_unique<ProxyReader>(std::move(stream->reader)),
                           std::make_unique<ProxyWriter>(std::move(stream->writer)));
}

}  // namespace

// Takes outbound and target by reference and still uses target for the timeout message after
// suspending, so both must live until the awaited call finishes.
asio::awaitable<Result<OutboundStream>> dial_outbound(const Outbound& outbound,
                                                      const proto::Target& target,
                                                      proto::VlessCommand command,
                                                      ByteSpan first_data) {
  auto dialled = co_await async::with_timeout(proxy_stream(outbound, target, command, first_data),
                                              outbound.handshake_timeout);
  // The result has two layers: the outer one is empty when time ran out, and the inner one holds
  // the stream or the dial's own error, passed on unchanged below.
  if (!dialled) {
    co_return Error::io(IoKind::TimedOut, fmt::format("handshake timeout for {}", target));
  }
  co_return std::move(*dialled);
}

asio::awaitable<Result<OutboundStream>> connect_outbound(const Outbound& outbound,
                                                         RouteAction action,
                                                         const proto::Target& target,
                                                         ByteSpan first_data) {
  switch (action) {
    case RouteAction::Reject:
      co_return io_other(fmt::format("rejected by routing: {}", target));
    case RouteAction::Proxy:
      co_return co_await dial_outbound(outbound, target, proto::VlessCommand::Tcp, first_data);
    case RouteAction::Direct:
      break;
  }
  auto connected =
      co_await async::with_timeout(connect_direct(outbound.protect, target), kDirectConnectBound);
  if (!connected) {
    co_return Error::io(IoKind::TimedOut, fmt::format("direct connect timeout {}", target));
  }
  // The limit was met, but the connect itself may have failed; its error already names the target.
  if (!*connected) {
    co_return std::move(connected->error());
  }
  // The 60 s bound covers only the connect, not this write. If the write fails, the caller gets
  // the error and no stream.
  if (!first_data.empty()) {
    if (auto sent = co_await (*connected)->writer->write_all(first_data); !sent) {
      co_return std::move(sent.error());
    }
  }
  co_return std::move(**connected);
}

}  // namespace qn::engine
