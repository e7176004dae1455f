/*
 * Checks that length-prefixed blocks are written and read within their bounds, and that a failed
 * write leaves the output as it was.
 */
#include "base/bytes.hpp"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(Bytes, WriterFillsBlockLengths) {
  Bytes out;
  ByteWriter w(out);
  w.u8(0x16);
  ASSERT_TRUE(w.block(2, [](ByteWriter& b) {
    b.u16(0x0303);
    (void)b.block(1, as_bytes("ab"));
  }));
  // The body is 2 + 1 + 2 = 5 bytes, hence 00 05.
  EXPECT_EQ(out, (Bytes{0x16, 0x00, 0x05, 0x03, 0x03, 0x02, 'a', 'b'}));
  Bytes big(256, 1);
  // A one-byte length reaches 255, one short of 256.
  EXPECT_EQ(w.block(1, big).error(), DecodeError::BlockTooLong);
  EXPECT_EQ(out.size(), 8u);  // the failed block left nothing behind
}

TEST(Bytes, ReaderStaysInsideBlocks) {
  const Bytes in{0x00, 0x03, 0xAA, 0xBB, 0xCC, 0x01};
  ByteReader r(in);
  auto block = r.block(2);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->u16().value(), 0xAABB);
  EXPECT_EQ(block->u16().error(), DecodeError::Truncated);  // only 1 byte left in block
  EXPECT_EQ(block->expect_end().error(), DecodeError::TrailingBytes);
  // The outer reader already stands past the block, whatever was left unread inside.
  EXPECT_EQ(r.u8().value(), 0x01);
  EXPECT_TRUE(r.expect_end());
  const Bytes truncated{0x00, 0x05, 0x01};
  ByteReader short_block(truncated);
  EXPECT_EQ(short_block.block(2).error(), DecodeError::Truncated);
}

}  // namespace
}  // namespace qn
