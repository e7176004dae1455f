#pragma once

// Direct TCP streams: a protected connection straight to the destination, past
// the tunnel.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "base/async/tcp_split.hpp"
#include "engine/protect.hpp"
#include "engine/stream.hpp"
#include "proto/vless/address.hpp"

namespace qn::engine {

class DirectReader final : public StreamReader {
 public:
  explicit DirectReader(async::TcpReadHalf half) : half_(std::move(half)) {}
  // One receive of up to 65,536 bytes.
  asio::awaitable<ReadResult> read() override;

 private:
  async::TcpReadHalf half_;
};

// Dropping it without shutdown() still ends the sending direction.
class DirectWriter final : public StreamWriter {
 public:
  explicit DirectWriter(async::TcpWriteHalf half) : half_(std::move(half)) {}
  asio::awaitable<Result<void>> write_all(ByteSpan data) override;
  // Always succeeds: a failing shutdown(SHUT_WR) is ignored.
  asio::awaitable<Result<void>> shutdown() override;

 private:
  async::TcpWriteHalf half_;
};

// A direct stream to the target (an IP address or a name); each address gets its
// own 10 s attempt. Failures carry the context "direct connect {target}".
// `target` must outlive the call.
asio::awaitable<Result<OutboundStream>> connect_direct(std::shared_ptr<Protect> protect,
                                                       const proto::Target& target);

}  // namespace qn::engine
