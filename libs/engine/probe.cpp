/*
 * Sends one HTTP GET through a new proxy connection and reduces the outcome to a bool. probe_node
 * builds the request and runs exchange under a single timeout; exchange dials with the request as
 * first data and reads one chunk. A timeout, a dial or read error and a reply that is not HTTP all
 * give false and differ only in what is logged.
 */
#include "engine/probe.hpp"

#include <fmt/format.h>

#include <optional>

#include "base/async/timeout.hpp"
#include "base/log.hpp"
#include "engine/dial.hpp"
#include "proto/vless/address.hpp"

namespace qn::engine {
namespace {

constexpr const char* kProbeTarget = "qn_engine::probe";

// Whether the first chunk the node relays starts an HTTP reply.
asio::awaitable<Result<bool>> exchange(const Outbound& outbound, const proto::Target& target,
                                       ByteSpan request) {
  auto stream = co_await dial_outbound(outbound, target, proto::VlessCommand::Tcp, request);
  if (!stream) {
    co_return std::move(stream.error());
  }
  auto chunk = co_await stream->reader->read();
  if (!chunk) {
    co_return std::move(chunk.error());
  }
  const auto& bytes = *chunk;
  // The size test comes before the comparison because std::equal would otherwise read past a chunk
  // of fewer than 4 bytes.
  co_return bytes && bytes->size() >= 4 && std::equal(bytes->begin(), bytes->begin() + 4, "HTTP");
}

}  // namespace

Bytes probe_request(std::string_view host, std::string_view path) {
  const auto text = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\nUser-Agent: qn-probe\r\n\r\n", path,
      host);
  return Bytes(text.begin(), text.end());
}

asio::awaitable<bool> probe_node(const Outbound& outbound, std::string host, std::uint16_t port,
                                 std::string path, std::chrono::steady_clock::duration timeout) {
  const Bytes request = probe_request(host, path);
  const proto::Target target{proto::TargetAddr::parse(host), port};
  // The outer layer is empty on timeout; the inner one holds exchange's error or its answer.
  // exchange only borrows request and target, so both stay in this frame until the await ends.
  auto outcome = co_await async::with_timeout(exchange(outbound, target, request), timeout);
  if (!outcome) {
    QN_WARN(kProbeTarget, "probe timed out");
    co_return false;
  }
  if (!*outcome) {
    QN_WARN(kProbeTarget, "probe connect failed: {:#}", outcome->error());
    co_return false;
  }
  const bool ok = **outcome;
  QN_DEBUG(kProbeTarget, "probe {}", ok ? "OK" : "invalid response");
  co_return ok;
}

}  // namespace qn::engine
