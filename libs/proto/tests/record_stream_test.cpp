/*
 * Exercises the record layer from both ends: RecordSealer, which cuts and numbers outgoing
 * records, and RecordOpener, which turns arriving bytes into statuses and delivered content.
 * ServerRecords plays the peer by sealing under the shared key and IV with its own counter, so the
 * order of its record() calls has to match the order in which the opener meets the records. The
 * table test builds one arrival per row, appends it whole and then calls next() once per expected
 * status, collecting content in a single buffer.
 */
#include "proto/tls/record_stream.hpp"

#include <gtest/gtest.h>

#include "proto/tls/record.hpp"

namespace qn::proto {
namespace {

const Bytes kRecordKey(16, 0x42);
const Nonce kRecordIv{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Returns a fresh key object on each call, so a sealer, an opener and ServerRecords can each hold
// their own from the same 16 bytes.
AeadKey key() { return *AeadKey::create(kRecordKey); }

// What the node would send: records under the same key, numbered from 0.
class ServerRecords {
 public:
  ServerRecords() = default;
  // Replaces the default key but keeps the IV and the count from 0, which makes records that are
  // well formed and still do not open under key().
  explicit ServerRecords(const Bytes& other_key) : key_(*AeadKey::create(other_key)) {}

  Bytes record(ByteSpan content, std::uint8_t inner_type = kContentApplicationData) {
    Bytes out(sealed_record_len(content.size()));
    // seq_ advances with each sealed record, so a record that is built but left out of the arrival
    // would leave a gap and the later ones would not open. The buffer is sized up front because
    // seal_record fills it rather than growing it.
    EXPECT_TRUE(seal_record(content, inner_type, key_, kRecordIv, seq_++, out));
    return out;
  }
  Bytes record(std::string_view text) { return record(as_bytes(text)); }

 private:
  AeadKey key_ = key();
  std::uint64_t seq_ = 0;
};

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(RecordSealer, CutsIntoMaximalRecords) {
  RecordSealer sealer(key(), kRecordIv);
  Bytes out;
  // 40000 bytes are cut as 16384 + 16384 + 7232, which takes sequence numbers 0, 1 and 2 and
  // leaves next_seq at 3.
  ASSERT_TRUE(sealer.seal_application_data(Bytes(40000, 7), out));
  EXPECT_EQ(sealer.next_seq(), 3u);
  EXPECT_EQ(out.size(), sealed_record_len(16384) * 2 + sealed_record_len(7232));
  // Each record opens under its own sequence number.
  RecordOpener opener(key(), kRecordIv, {});
  opener.append(out);
  Bytes got;
  // One next() call gathers the content of all three records.
  ASSERT_EQ(opener.next(got), OpenStatus::Data);
  EXPECT_EQ(got, Bytes(40000, 7));

  Bytes empty;
  // Empty input still makes one record: 5 header bytes, 1 inner type byte and a 16-byte tag, 22 in
  // all. It uses sequence number 3, and the two-byte close_notify after it uses 4.
  ASSERT_TRUE(sealer.seal_application_data({}, empty));
  EXPECT_EQ(empty.size(), 22u);
  Bytes close;
  ASSERT_TRUE(sealer.seal_close_notify(close));
  EXPECT_EQ(close.size(), 24u);
  EXPECT_EQ(close[0], kContentApplicationData);  // the alert travels inside
  EXPECT_EQ(sealer.next_seq(), 5u);
}

// One row of the table: how the arrival is built from a fresh ServerRecords, and what a fresh
// opener must report and deliver for it.
struct ReadCase {
  const char* name;
  // Bytes arriving, in one piece.
  std::function<Bytes(ServerRecords&)> arrive;
  std::vector<OpenStatus> statuses;  // of successive next() calls
  std::string data;                  // everything delivered
};

TEST(RecordOpener, ReadCases) {
  // An unencrypted record of type 0x14 with a one-byte body. It takes no sequence number, so the
  // encrypted record after it is still number 0.
  const Bytes ccs{0x14, 0x03, 0x03, 0x00, 0x01, 0x01};
  // An unencrypted alert: type 0x15, length 2, then level 2 (fatal) and description 0x28, which is
  // 40.
  const Bytes plain_alert{0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};
  const ReadCase cases[] = {
      {"two records and half a third",
       [](ServerRecords& s) {
         // A leading 0x05 keeps the first content from looking like a response header, which
         // starts with 0x00, so these rows get their bytes back unchanged.
         auto one = s.record("\x05one");
         auto two = s.record("two");
         auto third = s.record("third");
         // The third record is 5 + 5 + 17 = 27 bytes and is cut to 13: a whole header announcing
         // 22 body bytes, with only 8 of them present. The opener has to wait instead of trying to
         // decrypt.
         third.resize(third.size() / 2);
         return join({one, two, third});
       },
       {OpenStatus::Data, OpenStatus::NeedMore},
       "\x05onetwo"},
      {"change_cipher_spec skipped",
       [&](ServerRecords& s) {
         return join({ccs, s.record("\x05x")});
       },
       {OpenStatus::Data},
       "\x05x"},
      {"ticket alone gives nothing",
       [](ServerRecords& s) { return s.record(as_bytes("ticket"), kContentHandshake); },
       {OpenStatus::NeedMore},
       ""},
      {"close_notify alone ends the stream, for good",
       [](ServerRecords& s) {
         // Level 1 with description 0 is close_notify. The row asks twice, since the closed state
         // has to persist when no more bytes come.
         return s.record(Bytes{1, 0}, kContentAlert);
       },
       {OpenStatus::Closed, OpenStatus::Closed},
       ""},
      {"close_notify in the same read as data, and nothing after it",
       [](ServerRecords& s) {
         // The literal is split because "a" is a hex digit: written together, \x05a would be read
         // as a single escape.
         auto data = s.record(
             "\x05"
             "a");
         auto close = s.record(Bytes{1, 0}, kContentAlert);
         return join({data, close, s.record("late")});
       },
       {OpenStatus::Data, OpenStatus::Closed},
       "\x05"
       "a"},
      {"another encrypted alert",
       [](ServerRecords& s) {
         return s.record(Bytes{2, 40}, kContentAlert);
       },
       {OpenStatus::Alert},
       ""},
      {"plaintext alert", [&](ServerRecords&) { return plain_alert; }, {OpenStatus::Alert}, ""},
      {"alert after data is dropped",
       [&](ServerRecords& s) {
         // The same plaintext alert that gives Alert on a fresh stream gives NeedMore once an
         // encrypted record has been opened.
         return join({s.record("\x05"
                               "a"),
                      plain_alert});
       },
       {OpenStatus::Data, OpenStatus::NeedMore},
       "\x05"
       "a"},
      {"response header stripped",
       [](ServerRecords& s) { return s.record(std::string("\x00\x00twelve bytes", 14)); },
       {OpenStatus::Data},
       "twelve bytes"},
      {"response header with addons",
       [](ServerRecords& s) { return s.record(std::string("\x00\x02zzdata", 8)); },
       {OpenStatus::Data},
       "data"},
      {"response header alone waits",
       [](ServerRecords& s) { return s.record(std::string("\x00\x00", 2)); },
       {OpenStatus::NeedMore},
       ""},
      {"header split from data across records",
       [](ServerRecords& s) {
         // The explicit length keeps the zero bytes, which would end a plain C string. The header
         // is used up without output, and "x" from the next record is the first data delivered.
         auto header = s.record(std::string("\x00\x00", 2));
         return join({header, s.record("x")});
       },
       {OpenStatus::Data},
       "x"},
      {"no header shape: delivered unchanged, never checked again",
       [](ServerRecords& s) {
         auto first =
             s.record(std::string("\x05\x00"
                                  "abc",
                                  5));
         // The second record begins with 00 00 yet comes through whole, because the header
         // decision was made on the first content: 5 + 3 = 8 bytes delivered.
         return join({first, s.record(std::string("\x00\x00z", 3))});
       },
       {OpenStatus::Data},
       std::string("\x05\x00"
                   "abc\x00\x00z",
                   8)},
      {"stray record after data",
       [](ServerRecords& s) {
         ServerRecords other(Bytes(16, 0x43));  // a record under another key
         auto good = s.record("\x05good");
         return join({good, other.record("bad!")});
       },
       {OpenStatus::Data, OpenStatus::Undecryptable},
       "\x05good"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerRecords server;
    RecordOpener opener(key(), kRecordIv, {});
    opener.append(c.arrive(server));
    // Shared by the successive calls, so content already delivered must survive a later NeedMore,
    // Closed or Undecryptable.
    Bytes got;
    for (const auto want : c.statuses) {
      EXPECT_EQ(opener.next(got), want);
    }
    EXPECT_EQ(as_string(got), c.data);
  }
}

TEST(RecordOpener, UndecryptableCarriesRawBytes) {
  // The header announces 0x11 = 17 body bytes, 1 to 17 follow, and 0xAA is the start of whatever
  // comes next. The failed record and that extra byte must both come back, in order, and leave the
  // buffer empty.
  const Bytes raw{0x17, 0x03, 0x03, 0x00, 0x11, 1,  2,  3,  4,  5,  6,   7,
                  8,    9,    10,   11,   12,   13, 14, 15, 16, 17, 0xAA};
  RecordOpener opener(key(), kRecordIv, raw);
  Bytes got;
  EXPECT_EQ(opener.next(got), OpenStatus::Undecryptable);
  EXPECT_EQ(opener.take_undecryptable(), raw);
  EXPECT_FALSE(opener.has_buffered());
  EXPECT_TRUE(got.empty());
}

TEST(RecordOpener, HandshakeLeftoverIsReadFirst) {
  ServerRecords server;
  const auto ticket = server.record(as_bytes("ticket"), kContentHandshake);
  // The ticket is record 0 and the data record 1. One next() call passes over the first and strips
  // the two-byte header from the second, so next_seq ends at 2.
  const Bytes leftover = join({ticket, server.record(std::string("\x00\x00hi", 4))});
  RecordOpener opener(key(), kRecordIv, leftover);
  Bytes got;
  ASSERT_EQ(opener.next(got), OpenStatus::Data);
  EXPECT_EQ(as_string(got), "hi");
  EXPECT_EQ(opener.next_seq(), 2u);
}

}  // namespace
}  // namespace qn::proto
