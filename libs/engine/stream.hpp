#pragma once

// The two halves through which every relayed byte stream is read and written,
// whatever carries it: a direct TCP connection, the proxy connection, or the
// application's side of a flow. The halves are used at the same time (one
// direction each) and dropped independently.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace qn::engine {

// One read: a chunk (never empty), std::nullopt at the end of the stream, or an
// I/O error.
using ReadResult = Result<std::optional<Bytes>>;

class StreamReader {
 public:
  virtual ~StreamReader() = default;
  // One read at a time.
  virtual asio::awaitable<ReadResult> read() = 0;
};

class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // Completes once the transport took every byte; `data` must stay valid until then.
  virtual asio::awaitable<Result<void>> write_all(ByteSpan data) = 0;
  // Ends the sending direction: the peer sees the end of the stream.
  virtual asio::awaitable<Result<void>> shutdown() = 0;
};

struct OutboundStream {
  // A constructor keeps this from being an aggregate: GCC 12 destroys aggregate
  // temporaries of a co_await expression twice.
  OutboundStream(std::unique_ptr<StreamReader> r, std::unique_ptr<StreamWriter> w)
      : reader(std::move(r)), writer(std::move(w)) {}

  std::unique_ptr<StreamReader> reader;
  std::unique_ptr<StreamWriter> writer;
};

}  // namespace qn::engine
