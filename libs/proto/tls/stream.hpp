#pragma once

// The TLS session to the node after the handshake: TlsReader for the node's
// direction and TlsWriter for ours, each owning one half of the TCP connection,
// its key, IV and sequence number. Two tasks use them at the same time.

#include <asio/awaitable.hpp>
#include <variant>

#include "base/async/tcp_split.hpp"
#include "base/bytes.hpp"
#include "base/error.hpp"
#include "proto/tls/record_stream.hpp"

namespace qn::proto {

// The read buffer size of the record stream and of direct copy.
inline constexpr std::size_t kReadChunk = 65536;

namespace read_outcome {
struct Data {
  Bytes bytes;  // never empty
};
struct Eof {};
struct Undecryptable {
  Bytes raw;  // from the record that failed to open to the end of the buffer
};
struct Failed {
  Error error;
};
}  // namespace read_outcome

using ReadOutcome = std::variant<read_outcome::Data, read_outcome::Eof, read_outcome::Undecryptable,
                                 read_outcome::Failed>;

class TlsWriter {
 public:
  // Fails with the AeadError text for a key of the wrong length; the write half
  // is then released, which ends its sending direction.
  static Result<TlsWriter> create(async::TcpWriteHalf tcp, ByteSpan key, const Nonce& iv);

  // Seals the data into records of at most 16,384 bytes and writes them all in
  // one go.
  asio::awaitable<Result<void>> write_records(ByteSpan data);
  // Bytes straight onto the TCP connection (Vision's direct copy).
  asio::awaitable<Result<void>> write_raw(ByteSpan data);
  // close_notify, then the end of the sending direction. After a switch to
  // direct copy the peer no longer reads records, so `send_close_notify` is false.
  // Only the first call does anything: a relay shuts on the application's end of
  // stream and again when it finishes, and a second close_notify would be a
  // record after the end.
  asio::awaitable<Result<void>> shutdown(bool send_close_notify = true);

 private:
  TlsWriter(async::TcpWriteHalf tcp, RecordSealer sealer)
      : tcp_(std::move(tcp)), sealer_(std::move(sealer)) {}

  async::TcpWriteHalf tcp_;
  RecordSealer sealer_;
  Bytes out_;  // the records of one write; kept in the object across suspension
  bool shut_ = false;
};

class TlsReader {
 public:
  TlsReader(async::TcpReadHalf tcp, RecordOpener opener)
      : tcp_(std::move(tcp)), opener_(std::move(opener)) {}

  // The next decrypted bytes (the VLESS response header removed from the first).
  // The peer's close_notify is the end of the stream, as its FIN is.
  asio::awaitable<ReadOutcome> poll_read();
  // One read straight from the TCP connection, for Vision's direct copy: bytes
  // still buffered come first. Empty at end of stream.
  asio::awaitable<Result<Bytes>> read_raw();

 private:
  async::TcpReadHalf tcp_;
  RecordOpener opener_;
  Bytes out_;  // decrypted bytes of the current call
};

}  // namespace qn::proto
