#pragma once

// The REALITY-authenticated TLS 1.3 client handshake without sockets: it makes
// the ClientHello, takes the node's bytes as they arrive and says what to send.
// The caller reads, feeds and writes; on success it builds the record stream from
// `finish()`.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "base/bytes.hpp"
#include "base/random.hpp"
#include "proto/crypto/aead.hpp"
#include "proto/crypto/secret.hpp"
#include "proto/crypto/x25519.hpp"
#include "proto/error.hpp"
#include "proto/reality_config.hpp"
#include "proto/tls/key_schedule.hpp"
#include "proto/tls/record_stream.hpp"

namespace qn::proto {

// Handshake bytes kept before the node must have finished its flight.
inline constexpr std::size_t kMaxHandshakeBytes = 262144;

// The keys and leftover bytes the record stream starts from.
struct EstablishedSession {
  SecretBytes client_key;
  Nonce client_iv{};
  SecretBytes server_key;
  Nonce server_iv{};
  Bytes leftover;  // bytes received after the server Finished record
};

class ClientHandshake {
 public:
  // Draws the ClientHello random and the X25519 secret from `random`, and
  // appends the ClientHello record to `out`.
  static ProtoResult<ClientHandshake> start(const RealityConfig& config, RandomSource& random,
                                            std::uint32_t unix_time, Bytes& out);

  // Takes newly received bytes. Returns true once the node's flight is complete:
  // the client's change_cipher_spec and Finished have then been appended to `out`.
  ProtoResult<bool> feed(ByteSpan received, Bytes& out);
  // The error for the node closing the connection now.
  ProtoError closed_error() const;
  // After feed() returned true.
  EstablishedSession finish() &&;

  // Once the ServerHello is in: tests compare these with a server's key log.
  const std::optional<HandshakeKeys>& handshake_keys_for_test() const { return keys_; }

 private:
  enum class State { ExpectFirstRecord, ExpectServerHello, ExpectFinished, Connected };

  ClientHandshake(RealityConfig config, X25519Secret secret, SecretArray<32> auth_key,
                  Bytes transcript)
      : config_(std::move(config)),
        secret_(std::move(secret)),
        auth_key_(std::move(auth_key)),
        transcript_(std::move(transcript)) {}

  ProtoResult<bool> advance(Bytes& out);
  ProtoResult<void> on_server_hello();
  ProtoResult<void> on_flight_records();
  ProtoResult<void> on_handshake_messages(ByteSpan plaintext);
  ProtoResult<void> send_client_flight(Bytes& out);

  RealityConfig config_;
  X25519Secret secret_;
  SecretArray<32> auth_key_;
  State state_ = State::ExpectFirstRecord;
  Bytes buf_;         // everything received, never trimmed during the handshake
  Bytes transcript_;  // handshake messages without record headers
  KeySchedule schedule_;
  std::optional<HandshakeKeys> keys_;
  std::optional<AeadKey> server_hs_key_;
  std::uint64_t server_seq_ = 0;
  std::size_t offset_ = 0;  // next record in buf_ still to look at
  bool cert_ok_ = false;
  bool finished_seen_ = false;
  std::optional<ApplicationKeys> app_keys_;
};

}  // namespace qn::proto
