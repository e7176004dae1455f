#pragma once

// The mux frame codec: UDP flows travel as sub-streams of one VLESS connection
// opened with the Mux command.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "proto/vless/address.hpp"

namespace qn::proto {

// The placeholder destination of a mux connection.
inline constexpr std::string_view kMuxHost = "v1.mux.cool";
inline constexpr std::uint16_t kMuxPort = 666;

enum class MuxStatus : std::uint8_t { New = 1, Keep = 2, End = 3, KeepAlive = 4 };
enum class MuxNetwork : std::uint8_t { Tcp = 1, Udp = 2 };

// Option bit 0: a data block follows the metadata.
inline constexpr std::uint8_t kMuxOptionData = 0x01;

struct MuxFrame {
  std::uint16_t session_id = 0;
  MuxStatus status = MuxStatus::Keep;
  std::uint8_t option = 0;
  std::uint8_t network = 0;  // a MuxNetwork value in New frames, else 0
  std::optional<TargetAddr> target;
  std::uint16_t port = 0;
  std::optional<std::array<std::uint8_t, 8>> global_id;
  std::optional<Bytes> data;

  // Session id, status, option; for a New frame with a network and a target
  // also network, port, address and (UDP only) the global id.
  Result<Bytes> encode_metadata() const;
  // The whole frame; `data` is written only when option bit 0 is set.
  Result<Bytes> encode(std::optional<ByteSpan> data) const;
  // A frame without data, or none when the metadata is malformed.
  static std::optional<MuxFrame> parse_metadata(ByteSpan metadata);

  bool operator==(const MuxFrame&) const = default;
};

// Turns the received byte stream of a mux connection into frames.
class MuxDecoder {
 public:
  // Every frame these bytes complete, in order. Malformed metadata drops all
  // buffered bytes: the next bytes are read as the start of a new frame.
  std::vector<MuxFrame> feed(ByteSpan received);

  std::size_t buffered() const { return buf_.size() - pos_; }

 private:
  Bytes buf_;
  std::size_t pos_ = 0;  // first byte not yet consumed
};

}  // namespace qn::proto
