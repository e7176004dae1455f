/*
 * Checks sealing and opening of single TLS 1.3 records, including the error reported for each kind
 * of bad input. The fixture holds one key and IV. Its seal() goes through the code under test,
 * while seal_inner() assembles a record by hand so that padding and malformed inner plaintexts can
 * be fed to open(). The remaining tests cover decryption in place and the state of the output
 * buffer after a failure.
 */
#include "proto/tls/record.hpp"

#include <gtest/gtest.h>

#include "support/hex.hpp"

namespace qn::proto {
namespace {

using test::hex;

class RecordTest : public ::testing::Test {
 protected:
  RecordTest() : key_(AeadKey::create(Bytes(16, 0x11)).value()) {
    for (std::size_t i = 0; i < iv_.size(); ++i) {
      iv_[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
  }

  Bytes seal(ByteSpan plaintext, std::uint8_t type, std::uint64_t seq) {
    Bytes out(sealed_record_len(plaintext.size()));
    EXPECT_TRUE(seal_record(plaintext, type, key_, iv_, seq, out));
    return out;
  }

  // A record whose inner plaintext is exactly `inner` (type byte and padding
  // included), built as a peer may send it.
  Bytes seal_inner(ByteSpan inner, std::uint64_t seq) {
    // The header must be complete before sealing, because it is the associated data the tag
    // covers. Its length field counts the ciphertext and the tag.
    Bytes rec(kRecordHeaderLen);
    rec[0] = kContentApplicationData;
    rec[1] = rec[2] = 0x03;
    store_be16(&rec[3], static_cast<std::uint16_t>(inner.size() + kTagLen));
    Nonce nonce = iv_;
    // Only the last nonce byte is mixed with the sequence number, so this helper works for numbers
    // below 256. With iv_[11] = 0xAB and seq 3 the byte becomes 0xA8.
    nonce[11] ^= static_cast<std::uint8_t>(seq);
    const Bytes body = key_.seal(nonce, rec, inner).value();
    rec.insert(rec.end(), body.begin(), body.end());
    return rec;
  }

  std::expected<OpenedRecord, RecordError> open(const Bytes& rec, std::uint64_t seq) {
    const ByteSpan all(rec);
    // The 0xEE fill makes it visible which bytes open_record wrote. The buffer is a member so that
    // a test can inspect it after the call.
    out_.assign(rec.size(), 0xEE);
    return open_record(key_, all.subspan(kRecordHeaderLen), iv_, seq, all.first(kRecordHeaderLen),
                       out_);
  }

  AeadKey key_;
  Nonce iv_{};
  Bytes out_;
};

TEST_F(RecordTest, OpenChecksInOrder) {
  const Bytes hello = seal(as_bytes("hello"), kContentApplicationData, 5);
  Bytes flipped = hello;
  // Index 7 is the third body byte, after the 5-byte header.
  flipped[7] ^= 0x01;
  Bytes other_header = hello;
  other_header[2] = 0x01;  // the header is associated data
  struct Case {
    const char* name;
    Bytes record;
    std::uint64_t seq;
    std::expected<std::pair<std::string, std::uint8_t>, RecordError> want;
  };
  // The rows go from the outside in. A 15-byte body cannot even hold the 16-byte tag; next come
  // the failures of authentication; then records that authenticate but have a bad inside. The
  // content type is the last non-zero byte of the inner plaintext: in 68 69 16 00 00 the two zeros
  // are padding, 0x16 is the type and "hi" the content. A plaintext of zeros alone has no type,
  // and 0x17 followed by 200 zeros is valid with empty content.
  const Case cases[] = {
      {"sealed and opened", hello, 5, std::pair{std::string("hello"), kContentApplicationData}},
      {"15-byte body", Bytes(kRecordHeaderLen + 15, 0x17), 0,
       std::unexpected(RecordError::CiphertextTooShort)},
      {"wrong sequence number", hello, 4, std::unexpected(RecordError::Open)},
      {"flipped ciphertext bit", flipped, 5, std::unexpected(RecordError::Open)},
      {"changed header", other_header, 5, std::unexpected(RecordError::Open)},
      {"empty inner plaintext", seal_inner({}, 1), 1, std::unexpected(RecordError::EmptyPlaintext)},
      {"only zeros", seal_inner(Bytes(40, 0), 2), 2, std::unexpected(RecordError::NoContentType)},
      {"type then 200 zeros", seal_inner(hex("17" + std::string(400, '0')), 3), 3,
       std::pair{std::string(), std::uint8_t{0x17}}},
      {"padded content", seal_inner(hex("6869 16 0000"), 3), 3,
       std::pair{std::string("hi"), std::uint8_t{0x16}}},
      {"alert inside application data", seal(hex("0228"), kContentAlert, 9), 9,
       std::pair{std::string("\x02\x28"), kContentAlert}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = open(c.record, c.seq);
    if (!c.want) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.want.error());
      continue;
    }
    ASSERT_TRUE(got) << record_error_text(got.error());
    EXPECT_EQ(as_text(got->content), c.want->first);
    EXPECT_EQ(got->content_type, c.want->second);
    EXPECT_EQ(c.record[0], kContentApplicationData);  // outer type never changes
  }
}

TEST_F(RecordTest, FullRecordSealsAndOpensInPlace) {
  Bytes plain(kMaxRecordPlaintext);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // The pattern repeats only every 256 bytes, so shifted or swapped content would show.
    plain[i] = static_cast<std::uint8_t>(i * 7);
  }
  Bytes rec = seal(plain, kContentApplicationData, 0x0102030405060708);
  ASSERT_EQ(rec.size(), 5u + 16384 + 17);
  EXPECT_EQ(rec[0], 0x17);
  EXPECT_EQ(rec[1], 0x03);
  EXPECT_EQ(rec[2], 0x03);
  // 0x4011 is 16401: 16384 bytes of content, the type byte and the 16-byte tag.
  EXPECT_EQ(load_be16(&rec[3]), 0x4011);

  const std::span<std::uint8_t> all(rec);
  const auto body = all.subspan(kRecordHeaderLen);
  // The output is the front of the ciphertext buffer itself, without the tag: 16385 bytes, room
  // for the content and its type byte.
  const auto got = open_record(key_, body, iv_, 0x0102030405060708, all.first(kRecordHeaderLen),
                               body.first(body.size() - kTagLen));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->content_type, kContentApplicationData);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), got->content.begin(), got->content.end()));
}

TEST_F(RecordTest, FailedOpenLeavesNoPlaintext) {
  Bytes rec = seal(as_bytes("secret words"), kContentApplicationData, 0);
  rec.back() ^= 0x80;  // tag
  ASSERT_EQ(open(rec, 0).error(), RecordError::Open);
  // 13 bytes are the 12 of "secret words" and the type byte. open() had filled them with 0xEE, so
  // zeros here mean open_record cleared them on failure.
  EXPECT_TRUE(std::all_of(out_.begin(), out_.begin() + 13, [](auto b) { return b == 0; }));
}

}  // namespace
}  // namespace qn::proto
