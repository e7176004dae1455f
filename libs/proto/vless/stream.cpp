/*
 * Joins the TLS record layer to the Vision filter in both directions. Reads pass through the
 * unpadding filter and writes through the padding one, each under the shared mutex, until the
 * state says that a direction copies directly and bypasses records. With no shared state, data
 * goes straight to the record layer.
 */
#include "proto/vless/stream.hpp"

#include "base/log.hpp"

namespace qn::proto {
namespace {

constexpr const char* kVlessStreamTarget = "qn_proto::vless::stream";

}  // namespace

asio::awaitable<Result<Bytes>> VisionReader::read_record_data() {
  auto outcome = co_await reader_.poll_read();
  if (auto* data = std::get_if<read_outcome::Data>(&outcome)) {
    co_return std::move(data->bytes);
  }
  if (std::holds_alternative<read_outcome::Eof>(outcome)) {
    co_return Bytes{};
  }
  if (std::holds_alternative<read_outcome::Undecryptable>(outcome)) {
    co_return io_other("reality decryption failed");
  }
  // Failed is the alternative left after the three tests; std::get would throw on another one.
  co_return std::move(std::get<read_outcome::Failed>(outcome).error);
}

asio::awaitable<Result<Bytes>> VisionReader::read() {
  if (!vision_) {
    co_return co_await read_record_data();
  }
  while (true) {
    bool direct = false;
    {
      std::scoped_lock guard(vision_->mutex);
      direct = vision_->state.reader_direct;
    }
    // After the switch the peer's bytes are no longer wrapped in records, so they must not go to
    // the record opener.
    if (direct) {
      co_return co_await reader_.read_raw();
    }
    auto chunk = co_await read_record_data();
    // The end of the stream has to return here: past the filter, an empty result means padding and
    // the loop would read again.
    if (!chunk || chunk->empty()) {
      co_return chunk;
    }
    VisionReadResult filtered;
    {
      std::scoped_lock guard(vision_->mutex);
      filtered = vision_read_filter(std::move(*chunk), vision_->state);
    }
    if (filtered.switched_to_direct) {
      QN_DEBUG(kVlessStreamTarget, "vision: reader switched to direct copy");
    }
    if (!filtered.data.empty()) {
      co_return std::move(filtered.data);
    }
    // A chunk of pure padding: wait for more.
  }
}

asio::awaitable<Result<void>> VisionWriter::write(ByteSpan data) {
  if (!vision_) {
    co_return co_await writer_.write_records(data);
  }
  VisionPadResult padded;
  {
    std::scoped_lock guard(vision_->mutex);
    // The block announcing the switch is itself still framed and sent in records; `raw` is set
    // from the next write on.
    padded = vision_pad(data, vision_->state, random_);
  }
  if (padded.switched_to_direct) {
    QN_DEBUG(kVlessStreamTarget, "vision: writer switched to direct copy");
  }
  if (padded.raw) {
    co_return co_await writer_.write_raw(data);
  }
  if (padded.framed) {
    // A second write must not start before this one completes, as it would replace the buffer
    // being sent.
    framed_ = std::move(*padded.framed);
    co_return co_await writer_.write_records(framed_);
  }
  co_return co_await writer_.write_records(data);
}

asio::awaitable<Result<void>> VisionWriter::shutdown() {
  bool direct = false;
  if (vision_) {
    std::scoped_lock guard(vision_->mutex);
    direct = vision_->state.writer_direct;
  }
  co_return co_await writer_.shutdown(!direct);
}

}  // namespace qn::proto
