#pragma once

// XTLS Vision without I/O: the framing and padding of the first packets in both
// directions, the watch on the inner TLS handshake, and the decision of each
// direction to switch to direct copy on the raw TCP connection.
//
// Vision block (numbers big-endian):
//   [16 bytes user UUID, only in front of the first block a side sends]
//   command (1) | content length C (2) | padding length P (2) | content | padding

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "base/bytes.hpp"
#include "base/random.hpp"

namespace qn::proto {

enum class VisionCommand : std::uint8_t {
  Continue = 0,  // more blocks follow
  End = 1,       // last block; unpadded data in outer TLS records follows
  Direct = 2,    // last block; the sender continues on the raw TCP connection
};

// The 16-bit content length of a block.
inline constexpr std::size_t kVisionMaxContent = 0xFFFF;

// One connection's Vision state, used by its read half and its write half. The
// functions below take it by reference and never lock: the halves share it
// through SharedVisionState.
struct VisionState {
  // `padding` is the settings' vision_padding: long_padding_below,
  // long_padding_range, long_padding_base, short_padding_range in this order.
  VisionState(const std::array<std::uint8_t, 16>& user_uuid,
              const std::array<std::uint32_t, 4>& padding);

  std::array<std::uint8_t, 16> uuid;  // expected in front of the node's first block
  std::uint32_t long_padding_below;   // content shorter than this may get long padding
  std::uint32_t long_padding_range;
  std::uint32_t long_padding_base;
  std::uint32_t short_padding_range;

  std::int64_t hello_remaining = -1;   // ServerHello bytes still to scan
  std::int32_t packets_to_filter = 8;  // received chunks still to watch
  // All three -1: a new padded sequence is expected, starting with the UUID.
  std::int32_t header_remaining = -1;
  std::int32_t content_remaining = -1;
  std::int32_t padding_remaining = -1;
  std::int32_t current_command = 0;                          // of the block being received
  std::uint16_t cipher_suite = 0;                            // from the inner ServerHello
  std::optional<std::array<std::uint8_t, 16>> uuid_to_send;  // emptied by the first block sent

  bool tls13_seen = false;  // the inner server chose TLS 1.3
  bool server_hello_seen = false;
  bool is_tls = false;  // the inner stream is TLS
  bool writer_padding = true;
  bool writer_direct = false;
  bool reader_padding = true;
  bool reader_direct = false;
};

// The state with the lock both halves take, each only around vision_pad or
// vision_read_filter and its flag checks, never across socket input or output.
struct SharedVisionState {
  explicit SharedVisionState(VisionState initial) : state(std::move(initial)) {}

  std::mutex mutex;
  VisionState state;
};

// One block of `content` (at most kVisionMaxContent bytes; empty for none), with
// the UUID in front if it has not been sent yet. Long padding raises short
// content to about long_padding_base bytes; content of 8171 bytes or more gets none.
Bytes vision_padding_block(ByteSpan content, VisionCommand command, VisionState& state,
                           bool long_padding, RandomSource& random);

struct VisionPadResult {
  // The blocks to send in outer records; none when the write goes out unchanged.
  std::optional<Bytes> framed;
  // The writer was already direct: send the unchanged bytes on the TCP write half.
  bool raw = false;
  // This write set writer_direct: its blocks (ending in Direct) still go in
  // outer records, every later write raw.
  bool switched_to_direct = false;
};

// What one write of the proxied stream becomes on the write side.
VisionPadResult vision_pad(ByteSpan data, VisionState& state, RandomSource& random);

// Watches a received chunk of the inner stream for the ServerHello: sets
// `is_tls`, `server_hello_seen`, `cipher_suite` and `tls13_seen`, and counts the
// chunk off `packets_to_filter`. Does nothing once that count has run out.
void vision_filter_tls(ByteSpan chunk, VisionState& state);

// The content bytes of one received chunk, framing and padding removed; keeps
// its place in the blocks across chunks. A chunk that does not open a padded
// sequence (20 bytes or less, or not starting with the UUID) comes back unchanged.
Bytes vision_unpad(ByteSpan chunk, VisionState& state);

struct VisionReadResult {
  // The proxied bytes of the chunk; empty for pure padding (read again).
  Bytes data;
  // This chunk set reader_direct: every later read comes raw from TCP.
  bool switched_to_direct = false;
};

// What one chunk delivered by the record reader becomes on the read side.
VisionReadResult vision_read_filter(Bytes&& chunk, VisionState& state);

}  // namespace qn::proto
