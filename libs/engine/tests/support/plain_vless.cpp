/*
 * Connects to the outbound's node over TCP, sends the VLESS request and the first data in one
 * write, and returns the two socket halves as a stream. The dial does not wait for the node's
 * response header; the reader removes it during the first reads. Dials are counted before
 * connecting, so failed attempts count too.
 */
#include "plain_vless.hpp"

#include "engine/direct.hpp"
#include "engine/net.hpp"
#include "proto/vless/header.hpp"

namespace qn::engine::test {
namespace {

// Version, addons length, addons: everything after them is the stream.
class ResponseStrippingReader final : public StreamReader {
 public:
  explicit ResponseStrippingReader(std::unique_ptr<StreamReader> inner)
      : inner_(std::move(inner)) {}

  asio::awaitable<ReadResult> read() override {
    for (;;) {
      auto chunk = co_await inner_->read();
      // Errors and the end of the stream pass through even inside the header; the bytes gathered
      // so far are then not delivered.
      if (!chunk || !*chunk || stripped_) {
        co_return chunk;
      }
      head_.insert(head_.end(), (*chunk)->begin(), (*chunk)->end());
      // The first test guards head_[1]. With an addons length of 3, five bytes must be there
      // before the stream can start.
      if (head_.size() < 2 || head_.size() < 2u + head_[1]) {
        continue;
      }
      stripped_ = true;
      Bytes rest(head_.begin() + 2 + head_[1], head_.end());
      head_.clear();
      // A chunk that ends exactly with the header leaves nothing to return, so the loop reads on.
      if (!rest.empty()) {
        co_return std::optional<Bytes>(std::move(rest));
      }
    }
  }

 private:
  std::unique_ptr<StreamReader> inner_;
  Bytes head_;
  bool stripped_ = false;
};

}  // namespace

int PlainVlessDialer::dials() const {
  std::scoped_lock lock(lock_);
  return dials_;
}

bool PlainVlessDialer::wait_for_dials(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(lock_);
  // The predicate is tested before sleeping, so dials begun earlier count.
  return dialled_.wait_for(lock, timeout, [&] { return dials_ >= n; });
}

asio::awaitable<Result<OutboundStream>> PlainVlessDialer::dial(const Outbound& outbound,
                                                               const proto::Target& target,
                                                               proto::VlessCommand command,
                                                               ByteSpan first_data) const {
  {
    // The scope ends before the first co_await, so the mutex is not held across a suspension.
    std::scoped_lock lock(lock_);
    ++dials_;
  }
  dialled_.notify_all();
  const auto& config = outbound.config;
  const asio::ip::tcp::endpoint node(*config.server_ip, config.port);
  auto socket = co_await connect_protected(outbound.protect, node, outbound.connect_timeout);
  if (!socket) {
    co_return std::move(socket.error())
        .context("TCP connect to node {}:{}", config.server, config.port);
  }
  auto header =
      proto::vless_request_header(config.uuid, command, target.addr, target.port, std::nullopt);
  if (!header) {
    co_return std::move(header.error());
  }
  header->insert(header->end(), first_data.begin(), first_data.end());
  auto halves = async::split(std::move(*socket));
  if (!halves) {
    co_return std::move(halves.error());
  }
  auto writer = std::make_unique<DirectWriter>(std::move(halves->second));
  auto sent = co_await writer->write_all(*header);
  if (!sent) {
    co_return std::move(sent.error());
  }
  auto reader = std::make_unique<ResponseStrippingReader>(
      std::make_unique<DirectReader>(std::move(halves->first)));
  co_return OutboundStream(std::move(reader), std::move(writer));
}

}  // namespace qn::engine::test
