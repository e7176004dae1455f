// The Internet checksum against RFC 1071's definition, one big-endian 16-bit word
// at a time: random bytes of every length a word loop can end on, summed whole
// and in even-length pieces followed by a last piece of any length.

#include "tcpip/wire/checksum.hpp"

#include <gtest/gtest.h>

#include <random>

namespace qn::tcpip::test {
namespace {

std::uint16_t naive_checksum(ByteSpan data) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < data.size(); i += 2) {
    sum += static_cast<std::uint32_t>(data[i] << 8) + (i + 1 < data.size() ? data[i + 1] : 0);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<std::uint16_t>(~sum);
}

TEST(Checksum, EqualsTheWordByWordSumWholeAndInPieces) {
  std::mt19937 rng(46);
  for (std::size_t len = 0; len <= 200; ++len) {
    SCOPED_TRACE(len);
    Bytes data(len);
    for (auto& b : data) {
      b = static_cast<std::uint8_t>(rng());
    }
    const std::uint16_t want = naive_checksum(data);
    EXPECT_EQ(internet_checksum(data), want);
    // An even cut, as a header before its payload.
    for (std::size_t cut = 0; cut <= len; cut += 2) {
      Checksum pieces;
      pieces.add(ByteSpan(data).first(cut));
      pieces.add(ByteSpan(data).subspan(cut));
      ASSERT_EQ(pieces.finish(), want) << "cut at " << cut;
    }
  }
}

TEST(Checksum, AllOnesWordsOfAWholeSegmentFoldWithoutLoss) {
  // The largest words in every position: the local sums must not overflow.
  const Bytes data(65535, 0xFF);
  EXPECT_EQ(internet_checksum(data), naive_checksum(data));
}

}  // namespace
}  // namespace qn::tcpip::test
