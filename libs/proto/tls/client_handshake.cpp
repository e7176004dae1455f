/*
 * Drives the client side of a TLS 1.3 handshake as a state machine over a growing receive buffer.
 * start() emits the ClientHello and begins the transcript; each feed() appends bytes and lets
 * advance() go as far as they allow, through the ServerHello, the encrypted flight and the
 * client's own Finished. The transcript and the handshake keys are shared by these steps, and
 * their order matters because each key is derived from the transcript as it stands at that moment.
 * When feed() returns true, finish() hands over the application keys and any bytes read too far.
 */
#include "proto/tls/client_handshake.hpp"

#include "proto/crypto/x25519.hpp"
#include "proto/reality.hpp"
#include "proto/tls/record.hpp"

namespace qn::proto {
namespace {

using namespace proto_error;

// A complete unencrypted record: content type 0x14, version 0x0303, length 1, body 1.
constexpr std::uint8_t kChangeCipherSpec[] = {0x14, 0x03, 0x03, 0x00, 0x01, 0x01};
// Handshake message types, found inside a record. They are a separate number space from record
// content types, where 20 means change_cipher_spec.
constexpr std::uint8_t kMsgCertificate = 11;
constexpr std::uint8_t kMsgFinished = 20;

ProtoError crypto_error(std::string text) { return ProtoError{Crypto{std::move(text)}}; }

}  // namespace

// The hello random is drawn before the key secret, so a repeatable RandomSource gives a repeatable
// hello. `out` is touched only after the hello was built, so a failure leaves it as it was.
ProtoResult<ClientHandshake> ClientHandshake::start(const RealityConfig& config,
                                                    RandomSource& random, std::uint32_t unix_time,
                                                    Bytes& out) {
  HelloRandom hello_random;
  random.fill(hello_random);
  X25519Secret secret;
  random.fill(secret);
  auto hello = reality_client_hello(config, hello_random, secret, unix_time);
  if (!hello) {
    return std::unexpected(std::move(hello.error()));
  }
  out.insert(out.end(), hello->record.begin(), hello->record.end());
  // The transcript starts with the ClientHello message as sent.
  Bytes transcript(hello->record.begin() + kRecordHeaderLen, hello->record.end());
  ClientHandshake hs(config, std::move(secret), std::move(hello->auth_key), std::move(transcript));
  // With verification off this starts true, which skips the certificate check and also satisfies
  // the test in send_client_flight().
  hs.cert_ok_ = !config.verify_certificate;
  return hs;
}

// An empty span is fine and just tries again. Bytes fed after the handshake is complete are still
// buffered, and finish() returns them as leftover.
ProtoResult<bool> ClientHandshake::feed(ByteSpan received, Bytes& out) {
  buf_.insert(buf_.end(), received.begin(), received.end());
  return advance(out);
}

// Tells a node that never answered from one that stopped midway: 4 received bytes are still
// NoResponse, while 5, a full record header, give Closed.
ProtoError ClientHandshake::closed_error() const {
  return state_ == State::ExpectFirstRecord && buf_.size() < kRecordHeaderLen
             ? ProtoError{NoResponse{}}
             : ProtoError{Closed{}};
}

// False means more bytes are needed. The cases fall through on purpose, so a single feed() holding
// the whole flight goes from the first record to Connected.
ProtoResult<bool> ClientHandshake::advance(Bytes& out) {
  switch (state_) {
    case State::ExpectFirstRecord: {
      const auto first = RecordHeader::parse(buf_);
      if (!first) {
        return false;
      }
      // Decided from the header alone, before the record is complete. In an alert record, bytes 5
      // and 6 are the level and the description.
      if (first->type == kContentAlert) {
        // Missing description bytes read as 0.
        return std::unexpected(ProtoError{Alert{buf_.size() > 5 ? buf_[5] : std::uint8_t{0},
                                                buf_.size() > 6 ? buf_[6] : std::uint8_t{0}}});
      }
      if (first->type != kContentHandshake) {
        return std::unexpected(ProtoError{UnexpectedContentType{first->type}});
      }
      state_ = State::ExpectServerHello;
    }
      [[fallthrough]];
    case State::ExpectServerHello:
      // Wait for the whole first record, not a byte count: a HelloRetryRequest is
      // shorter than a ServerHello, and a ServerHello may arrive in pieces.
      if (!RecordView::complete(buf_)) {
        if (buf_.size() > kMaxHandshakeBytes) {
          return std::unexpected(ProtoError{TooLarge{}});
        }
        return false;
      }
      // A complete first record without a ServerHello is reported as AuthFailed, not as a parse
      // error.
      if (!find_server_hello(buf_)) {
        return std::unexpected(ProtoError{AuthFailed{}});
      }
      if (auto r = on_server_hello(); !r) {
        return std::unexpected(std::move(r.error()));
      }
      // Set only after on_server_hello() succeeded: on_flight_records() dereferences keys_ and
      // server_hs_key_ unchecked.
      state_ = State::ExpectFinished;
      [[fallthrough]];
    case State::ExpectFinished:
      if (auto r = on_flight_records(); !r) {
        return std::unexpected(std::move(r.error()));
      }
      if (!finished_seen_) {
        // Bounds all bytes received so far, the ServerHello record included, because buf_ is not
        // trimmed. Without it a node that never sends Finished could grow the buffer without end.
        if (buf_.size() > kMaxHandshakeBytes) {
          return std::unexpected(ProtoError{TooLarge{}});
        }
        return false;
      }
      if (auto r = send_client_flight(out); !r) {
        return std::unexpected(std::move(r.error()));
      }
      state_ = State::Connected;
      return true;
    case State::Connected:
      return true;
  }
  return false;
}

ProtoResult<void> ClientHandshake::on_server_hello() {
  // The key share is looked for before the suite is checked.
  const auto hello = parse_server_hello(buf_);
  if (!hello) {
    return std::unexpected(ProtoError{ParseServerHello{}});
  }
  auto schedule = KeySchedule::for_suite(hello->cipher_suite);
  if (!schedule) {
    return std::unexpected(std::move(schedule.error()));
  }
  schedule_ = *schedule;
  auto shared = x25519_shared(secret_, hello->server_share);
  if (!shared) {
    return std::unexpected(std::move(shared.error()));
  }
  // The ServerHello must join the transcript before the keys are derived: TLS 1.3 binds the
  // handshake secrets to the hash of ClientHello and ServerHello.
  const ByteSpan message = server_hello_message(buf_);
  transcript_.insert(transcript_.end(), message.begin(), message.end());
  keys_ = schedule_.handshake_keys(*shared, transcript_);
  auto key = from_aead(AeadKey::create(keys_->server_key));
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  server_hs_key_ = std::move(*key);
  server_seq_ = 0;
  // The scan starts at the ServerHello record again; on_flight_records() steps over it because it
  // is not application data.
  offset_ = 0;
  return {};
}

// Goes through the complete records from offset_ on. A record cut off at the end of buf_ is left
// in place and read again when later bytes complete it.
ProtoResult<void> ClientHandshake::on_flight_records() {
  Bytes plain;
  while (auto record = RecordView::complete(ByteSpan(buf_).subspan(offset_))) {
    // Records with another outer type, such as change_cipher_spec, are not encrypted under the
    // handshake key and use no sequence number.
    if (record->type() == kContentApplicationData) {
      const ByteSpan body = record->body();
      plain.resize(body.size());
      // A record that does not open (another key, a stray record) is skipped
      // without taking a sequence number.
      if (auto opened = open_record(*server_hs_key_, body, keys_->server_iv, server_seq_,
                                    record->header(), plain)) {
        ++server_seq_;
        if (auto r = on_handshake_messages(opened->content); !r) {
          return r;
        }
      }
    }
    offset_ += record->size();
    // Stops right behind the Finished record. Records after it are under the application keys and
    // must stay unread for the record stream.
    if (finished_seen_) {
      break;
    }
  }
  return {};
}

ProtoResult<void> ClientHandshake::on_handshake_messages(ByteSpan plaintext) {
  std::size_t at = 0;
  // A message has a type byte and a 24-bit big-endian length: 0b 00 01 02 is type 11 with 258
  // bytes of body, 262 in all.
  while (plaintext.size() - at >= 4) {
    const std::uint8_t type = plaintext[at];
    const std::size_t len = std::size_t{plaintext[at + 1]} << 16 |
                            std::size_t{plaintext[at + 2]} << 8 | plaintext[at + 3];
    if (plaintext.size() - at - 4 < len) {
      break;  // messages split across records are not reassembled
    }
    const ByteSpan message = plaintext.subspan(at, 4 + len);
    // Added before the type is looked at, so Finished is in the transcript too, as the application
    // secrets require.
    transcript_.insert(transcript_.end(), message.begin(), message.end());
    if (type == kMsgFinished) {
      finished_seen_ = true;
    } else if (type == kMsgCertificate && !cert_ok_) {
      cert_ok_ = verify_reality_certificate(message.subspan(4), auth_key_);
      if (!cert_ok_) {
        return std::unexpected(ProtoError{CertVerify{}});
      }
    }
    at += 4 + len;
  }
  return {};
}

ProtoResult<void> ClientHandshake::send_client_flight(Bytes& out) {
  // Catches a flight that reached Finished without any Certificate message, where
  // on_handshake_messages() had nothing to verify.
  if (!cert_ok_) {
    return std::unexpected(ProtoError{CertVerify{}});
  }
  // Derived while the transcript ends at the server's Finished. The client's Finished covers the
  // same transcript and is not added to it.
  app_keys_ = schedule_.application_keys(keys_->handshake_secret, transcript_);
  // The node's Finished and CertificateVerify are not checked: the certificate
  // HMAC above is its proof.
  const SecretBytes verify =
      schedule_.finished_verify_data(keys_->client_traffic_secret, transcript_);
  // Message type 20 and a 24-bit length. The verify data has the size of the suite's hash, 32 or
  // 48 bytes, so the low length byte is enough.
  Bytes finished{0x14, 0x00, 0x00, static_cast<std::uint8_t>(verify.size())};
  finished.insert(finished.end(), verify.begin(), verify.end());
  auto client_key = AeadKey::create(keys_->client_key);
  if (!client_key) {
    return std::unexpected(crypto_error(client_key.error().text()));
  }
  const std::size_t at = out.size();
  out.insert(out.end(), std::begin(kChangeCipherSpec), std::end(kChangeCipherSpec));
  // Grown before the span is taken, since a later resize could move the storage and leave the span
  // dangling.
  out.resize(out.size() + sealed_record_len(finished.size()));
  // Sequence number 0, as this is the first record under the client's handshake key.
  auto sealed = seal_record(finished, kContentHandshake, *client_key, keys_->client_iv, 0,
                            std::span<std::uint8_t>(out).subspan(at + sizeof kChangeCipherSpec));
  if (!sealed) {
    // Drops the change_cipher_spec and the unsealed space, so the caller never sends half a
    // flight.
    out.resize(at);
    return std::unexpected(crypto_error(record_error_text(sealed.error())));
  }
  return {};
}

// Dereferences app_keys_, so feed() must have returned true first. The keys are moved out, which
// leaves the handshake object spent. If Finished ended at byte 1500 of 1600 received, the last 100
// become the leftover.
EstablishedSession ClientHandshake::finish() && {
  EstablishedSession s;
  s.client_key = std::move(app_keys_->client_key);
  s.client_iv = app_keys_->client_iv;
  s.server_key = std::move(app_keys_->server_key);
  s.server_iv = app_keys_->server_iv;
  s.leftover.assign(buf_.begin() + static_cast<std::ptrdiff_t>(offset_), buf_.end());
  return s;
}

}  // namespace qn::proto
