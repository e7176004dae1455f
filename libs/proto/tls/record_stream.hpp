#pragma once

// The two directions of the TLS session after the handshake, without sockets:
// the sealer turns application bytes into records, the opener turns received
// bytes into application bytes. The socket work is the stream's (tls/stream.hpp).

#include <cstdint>
#include <optional>

#include "base/bytes.hpp"
#include "proto/crypto/aead.hpp"
#include "proto/error.hpp"

namespace qn::proto {

class RecordSealer {
 public:
  RecordSealer(AeadKey key, const Nonce& iv) : key_(std::move(key)), iv_(iv) {}

  // Appends one application-data record per 16,384 bytes (one empty record for
  // empty data). On failure nothing is appended; sequence numbers taken stay taken.
  std::expected<void, RecordError> seal_application_data(ByteSpan data, Bytes& out);
  // Appends the close_notify alert record.
  std::expected<void, RecordError> seal_close_notify(Bytes& out);

  std::uint64_t next_seq() const { return seq_; }

 private:
  std::expected<void, RecordError> seal_one(ByteSpan plaintext, std::uint8_t type, Bytes& out);

  AeadKey key_;
  Nonce iv_;
  std::uint64_t seq_ = 0;
};

// What one read step found.
enum class OpenStatus {
  Data,           // application bytes were appended to the output
  NeedMore,       // the buffer holds no complete record that yields data
  Undecryptable,  // a record failed to open before any data: see take_undecryptable()
  Alert,          // any other alert record (plaintext or inner) before any data
  Closed,         // the peer's close_notify: its direction has ended, and stays ended
};

class RecordOpener {
 public:
  // `buffered` holds bytes the handshake received beyond its own records.
  RecordOpener(AeadKey key, const Nonce& iv, Bytes buffered)
      : key_(std::move(key)), iv_(iv), buf_(std::move(buffered)) {}

  void append(ByteSpan received) { buf_.insert(buf_.end(), received.begin(), received.end()); }

  // Opens every complete record in the buffer, appending application bytes to
  // `out` (the VLESS response header stripped from the first delivery). Handshake
  // records inside (NewSessionTicket) are dropped, other outer types skipped. A
  // close_notify behind data in the same buffer is Closed on the next call.
  OpenStatus next(Bytes& out);

  // After Undecryptable: the raw bytes from the failing record on.
  Bytes take_undecryptable() { return std::exchange(undecryptable_, {}); }
  // Raw bytes still buffered; the buffer is left empty.
  Bytes take_buffered() { return std::exchange(buf_, {}); }
  bool has_buffered() const { return !buf_.empty(); }
  std::uint64_t next_seq() const { return seq_; }

 private:
  struct Pass {
    std::size_t records = 0;  // complete records looked at
    OpenStatus stopped = OpenStatus::NeedMore;
  };
  Pass parse_pass(Bytes& out);
  // True when `out`, from `from` on, still holds bytes after the header check.
  bool strip_response_header(Bytes& out, std::size_t from);

  AeadKey key_;
  Nonce iv_;
  Bytes buf_;
  Bytes undecryptable_;
  std::uint64_t seq_ = 0;
  bool response_seen_ = false;
  bool closed_ = false;  // close_notify seen; nothing after it is read (RFC 8446 6.1)
};

}  // namespace qn::proto
