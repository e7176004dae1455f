// Vision on the read side. Mode 0: arbitrary chunks from the node through
// vision_read_filter (and vision_unpad on its own state). Mode 1: content the input
// chooses, framed into padded blocks the way the node frames it and cut where the
// input says; what the reader delivers must be the content.

#include <array>

#include "base/random.hpp"
#include "proto/vless/vision.hpp"
#include "support/fuzz.hpp"

namespace {

using qn::Bytes;
using qn::proto::VisionState;

constexpr std::array<std::uint8_t, 16> kUuid{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                             0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00};
constexpr std::array<std::uint32_t, 4> kPadding{900, 500, 900, 256};

// Padding lengths from a seed the input chooses. (A fixed pattern such as all
// 0xFF would keep random_below's rejection loop going for ever.)
class SeededRandom final : public qn::RandomSource {
 public:
  explicit SeededRandom(std::uint32_t seed) : state_(seed | 1) {}
  void fill(std::span<std::uint8_t> out) override {
    for (std::uint8_t& b : out) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      b = static_cast<std::uint8_t>(state_ >> 24);
    }
  }

 private:
  std::uint64_t state_;
};

void arbitrary_chunks(qn::fuzz::Input& in) {
  VisionState filtered(kUuid, kPadding);
  VisionState unpadded(kUuid, kPadding);
  while (!in.empty()) {
    const qn::ByteSpan chunk = in.take(in.u16() % 2048 + 1);
    (void)qn::proto::vision_read_filter(Bytes(chunk.begin(), chunk.end()), filtered);
    (void)qn::proto::vision_unpad(chunk, unpadded);
  }
}

void framed_round_trip(qn::fuzz::Input& in) {
  VisionState writer(kUuid, kPadding);
  writer.uuid_to_send = kUuid;
  VisionState reader(kUuid, kPadding);
  SeededRandom random(in.u16());
  Bytes content;
  Bytes wire;
  for (int blocks = in.u8() % 8 + 1; blocks > 0 && !in.empty(); --blocks) {
    const bool long_padding = in.u8() & 1;
    const qn::ByteSpan piece = in.take(in.u16() % 4096 + 1);
    content.insert(content.end(), piece.begin(), piece.end());
    const Bytes block = qn::proto::vision_padding_block(piece, qn::proto::VisionCommand::Continue,
                                                        writer, long_padding, random);
    wire.insert(wire.end(), block.begin(), block.end());
  }
  // The first chunk opens the padded sequence only when it holds more than the UUID
  // and a block header.
  Bytes delivered;
  std::size_t at = 0;
  std::size_t cut = std::min<std::size_t>(wire.size(), 21 + in.u16() % 512);
  while (at < wire.size()) {
    const auto out =
        qn::proto::vision_read_filter(Bytes(wire.begin() + at, wire.begin() + cut), reader);
    QN_FUZZ_CHECK(!out.switched_to_direct);
    delivered.insert(delivered.end(), out.data.begin(), out.data.end());
    at = cut;
    cut = std::min<std::size_t>(wire.size(), at + 1 + in.u16() % 2048);
  }
  QN_FUZZ_CHECK(delivered == content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qn::fuzz::Input in(data, size);
  if (in.u8() & 1) {
    framed_round_trip(in);
  } else {
    arbitrary_chunks(in);
  }
  return 0;
}
