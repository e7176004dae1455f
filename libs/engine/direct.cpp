/*
 * Connects straight to a target and presents the two halves of the socket as a stream reader and
 * writer. connect_direct passes the target's host and port to open_stream, which connects, splits
 * the socket and gives each half to its own object; a failure in either step comes back with the
 * target added.
 */
#include "engine/direct.hpp"

#include <chrono>

#include "engine/net.hpp"

namespace qn::engine {

namespace {

// The attempt bound of a direct connect; the Outbound's own bounds do not apply.
constexpr auto kAttemptTimeout = std::chrono::seconds(10);
constexpr std::size_t kReadSize = 65536;

// protect and host are taken by value so that the coroutine owns them while it is suspended.
asio::awaitable<Result<OutboundStream>> open_stream(std::shared_ptr<Protect> protect,
                                                    std::string host, std::uint16_t port) {
  auto socket = co_await connect_host(std::move(protect), std::move(host), port, kAttemptTimeout);
  if (!socket) {
    co_return std::move(socket.error());
  }
  auto halves = async::split(std::move(*socket));
  if (!halves) {
    co_return std::move(halves.error());
  }
  co_return OutboundStream(std::make_unique<DirectReader>(std::move(halves->first)),
                           std::make_unique<DirectWriter>(std::move(halves->second)));
}

}  // namespace

asio::awaitable<ReadResult> DirectReader::read() {
  auto got = co_await half_.receive(kReadSize);
  if (!got) {
    co_return std::move(got.error());
  }
  // Receiving nothing is reported as an empty optional, not as empty Bytes.
  if (got->empty()) {
    co_return std::nullopt;
  }
  co_return std::optional<Bytes>(std::in_place, got->begin(), got->end());
}

asio::awaitable<Result<void>> DirectWriter::write_all(ByteSpan data) {
  co_return co_await half_.write_all(data);
}

asio::awaitable<Result<void>> DirectWriter::shutdown() {
  (void)half_.shutdown();
  // The outcome of the half's shutdown is dropped, so callers see success either way.
  co_return Result<void>{};
}

asio::awaitable<Result<OutboundStream>> connect_direct(std::shared_ptr<Protect> protect,
                                                       const proto::Target& target) {
  auto stream = co_await open_stream(std::move(protect), target.addr.to_host_string(), target.port);
  if (!stream) {
    co_return std::move(stream.error()).context("direct connect {}", target);
  }
  co_return stream;
}

}  // namespace qn::engine
