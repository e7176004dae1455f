/*
 * Joins the record sealer and opener to the two halves of a TCP connection. Writes are sealed into
 * a buffer and sent whole, while reads alternate between opening buffered records and receiving
 * more bytes. The raw calls bypass the record layer for direct copy, and the reader first hands
 * over what its opener still holds.
 */
#include "proto/tls/stream.hpp"

#include <utility>

namespace qn::proto {

Result<TlsWriter> TlsWriter::create(async::TcpWriteHalf tcp, ByteSpan key, const Nonce& iv) {
  auto aead = AeadKey::create(key);
  if (!aead) {
    return io_other(aead.error().text());  // `tcp` goes with this frame: its direction ends
  }
  return TlsWriter(std::move(tcp), RecordSealer(std::move(*aead), iv));
}

asio::awaitable<Result<void>> TlsWriter::write_records(ByteSpan data) {
  out_.clear();
  // Sealing finishes before any sending, so a failure here puts nothing on the wire.
  if (auto sealed = sealer_.seal_application_data(data, out_); !sealed) {
    co_return io_other(record_error_text(sealed.error()));
  }
  co_return co_await tcp_.write_all(out_);
}

asio::awaitable<Result<void>> TlsWriter::write_raw(ByteSpan data) {
  co_return co_await tcp_.write_all(data);
}

asio::awaitable<Result<void>> TlsWriter::shutdown(bool send_close_notify) {
  // The flag is set before the first suspension, so a second call made while close_notify is being
  // written returns at once.
  if (std::exchange(shut_, true)) {
    co_return Result<void>{};
  }
  if (send_close_notify) {
    out_.clear();
    // A close_notify that cannot be sent does not stop the shutdown.
    if (sealer_.seal_close_notify(out_)) {
      (void)co_await tcp_.write_all(out_);
    }
  }
  auto shut = tcp_.shutdown();
  // A connection that is already gone counts as shut down.
  if (!shut && shut.error().kind() != IoKind::NotConnected) {
    co_return shut;
  }
  co_return Result<void>{};
}

asio::awaitable<ReadOutcome> TlsReader::poll_read() {
  out_.clear();
  while (true) {
    // The opener runs before the first receive because bytes left from the handshake may already
    // hold a full record; waiting on the socket first could stall.
    switch (opener_.next(out_)) {
      case OpenStatus::Data:
        co_return read_outcome::Data{std::exchange(out_, {})};
      case OpenStatus::Undecryptable:
        co_return read_outcome::Undecryptable{opener_.take_undecryptable()};
      case OpenStatus::Alert:
        co_return read_outcome::Failed{io_other("TLS Alert received")};
      case OpenStatus::Closed:
        // The node's close_notify ends its direction as its FIN would; ours goes on.
        co_return read_outcome::Eof{};
      case OpenStatus::NeedMore:
        // This leaves only the switch; the loop goes on to receive.
        break;
    }
    auto got = co_await tcp_.receive(kReadChunk);
    if (!got) {
      co_return read_outcome::Failed{std::move(got.error())};
    }
    if (got->empty()) {
      co_return read_outcome::Eof{};
    }
    opener_.append(*got);
  }
}

asio::awaitable<Result<Bytes>> TlsReader::read_raw() {
  // These bytes arrived before anything still in the socket, so they must go out first to keep the
  // order.
  if (opener_.has_buffered()) {
    co_return opener_.take_buffered();
  }
  auto got = co_await tcp_.receive(kReadChunk);
  if (!got) {
    co_return std::move(got.error());
  }
  co_return Bytes(got->begin(), got->end());
}

}  // namespace qn::proto
