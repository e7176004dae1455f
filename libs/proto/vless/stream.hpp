#pragma once

// The proxied stream as the relays see it: a read half over TlsReader and a
// write half over TlsWriter. With Vision both share one state and pad, unpad and
// switch to direct copy; without it they only add and remove records.

#include <asio/awaitable.hpp>
#include <memory>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/random.hpp"
#include "proto/tls/stream.hpp"
#include "proto/vless/vision.hpp"

namespace qn::proto {

class VisionReader {
 public:
  // `vision` may be null (Vision off).
  VisionReader(TlsReader reader, std::shared_ptr<SharedVisionState> vision)
      : reader_(std::move(reader)), vision_(std::move(vision)) {}

  // A non-empty chunk of proxied bytes, an empty one at the end of the stream,
  // or an I/O error.
  asio::awaitable<Result<Bytes>> read();

 private:
  asio::awaitable<Result<Bytes>> read_record_data();

  TlsReader reader_;
  std::shared_ptr<SharedVisionState> vision_;
};

class VisionWriter {
 public:
  // `vision` may be null (Vision off). `random` draws the padding and must
  // outlive the writer.
  VisionWriter(TlsWriter writer, std::shared_ptr<SharedVisionState> vision, RandomSource& random)
      : writer_(std::move(writer)), vision_(std::move(vision)), random_(random) {}

  // Every byte taken, or an I/O error.
  asio::awaitable<Result<void>> write(ByteSpan data);
  // close_notify unless this direction copies directly, then the end of sending.
  asio::awaitable<Result<void>> shutdown();

  TlsWriter& tls() { return writer_; }

 private:
  TlsWriter writer_;
  std::shared_ptr<SharedVisionState> vision_;
  RandomSource& random_;
  Bytes framed_;  // the padded form of one write; kept across suspension
};

}  // namespace qn::proto
