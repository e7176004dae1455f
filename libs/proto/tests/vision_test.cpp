/*
 * Checks Vision framing in memory, with fixed random draws in place of real ones, so that block
 * lengths can be predicted exactly. Helpers build TLS records and padded blocks, and a separate
 * block parser reads back what the writer produced, so a mistake shared by writer and reader does
 * not hide itself. The tests go from the writing side through the watch for the ServerHello to the
 * reading side, and end with two states talking to each other. Nearly every call changes the
 * VisionState it is given, so cases start from a fresh one and chunks must be fed in stream order.
 */
#include "proto/vless/vision.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hex.hpp"

namespace qn::proto {
namespace {

using test::cat;
using test::hex;
using Cmd = VisionCommand;

constexpr std::array<std::uint8_t, 16> kVisionUuid{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                                   0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
// As the cases below show, content under 900 bytes that asks for long padding gets 900 minus its
// length plus a draw below 500. Other content gets a draw below 256. For 517 bytes and a draw of 7
// that is 383 + 7 = 390.
constexpr std::array<std::uint32_t, 4> kPadding{900, 500, 900, 256};

// A state at the start of a connection: both halves still padding and the UUID not yet sent. Tests
// that need a later stage set the fields by hand.
VisionState fresh() { return VisionState(kVisionUuid, kPadding); }

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Neighbouring bytes differ by 7 modulo 256, so content that is shifted, cut short or joined in
// the wrong order does not compare equal. The pattern repeats only after 256 bytes.
Bytes filler(std::size_t n, std::uint8_t seed = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<std::uint8_t>(seed + i * 7);
  }
  return b;
}

// A TLS record of `type` with a body of `len` filler bytes.
Bytes filled_record(std::uint8_t type, std::size_t len) {
  // The length is big-endian and covers the body alone: 995 becomes 03 e3, and the whole record
  // takes 1000 bytes.
  Bytes r{type, 0x03, 0x03, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
  const Bytes body = filler(len, type);
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

// Whole application-data records with these body lengths, back to back.
Bytes app_records(std::initializer_list<std::size_t> bodies) {
  // The lengths leave out the 5-byte headers, so bodies of 100 and 200 make 105 + 205 = 310 bytes
  // on the wire.
  Bytes out;
  for (auto len : bodies) {
    const Bytes r = filled_record(0x17, len);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// A 517-byte ClientHello record as browsers send it.
Bytes client_hello() {
  // The lengths nest: 0x0200 is 512 bytes of record body, which with the 5-byte header makes 517,
  // and 0x01fc is the 508 bytes left after the 4-byte handshake header. The rest is constant fill,
  // so only the headers are valid TLS.
  Bytes r = hex("16 03 01 02 00 01 00 01 fc");
  r.resize(517, 0x42);
  return r;
}

const Bytes kChangeCipherSpec = hex("14 03 03 00 01 01");

// An inner ServerHello record (RFC 8446 section 4.1.3): a 32-byte session id,
// `suite`, an x25519 key share and, with `tls13`, supported_versions 0x0304 as
// the last extension. 127 bytes with it, 121 without.
Bytes server_hello_record(std::uint16_t suite, bool tls13) {
  // Built from the inside out, because each outer layer starts with the length of the one within:
  // extensions first, then the handshake body, then the record.
  Bytes ext;
  ByteWriter e(ext);
  e.u16(0x0033);
  // 36 counts the group, the key length and the 32 key bytes (2 + 2 + 32).
  e.u16(36);
  e.u16(0x001d);
  e.u16(32);
  e.bytes(filler(32, 0x90));
  if (tls13) {
    e.bytes(hex("002b 0002 0304"));
  }
  Bytes body;
  ByteWriter b(body);
  b.u16(0x0303);
  b.bytes(filler(32, 0xA0));
  b.u8(32);
  b.bytes(filler(32, 0x50));
  // In the finished record the suite sits at bytes 76 and 77: 5 + 4 bytes of headers, 2 of
  // version, 32 of random, and 33 for the session id with its length.
  b.u16(suite);
  b.u8(0);
  b.u16(static_cast<std::uint16_t>(ext.size()));
  b.bytes(ext);
  Bytes out;
  ByteWriter w(out);
  w.u8(0x16);
  w.u16(0x0303);
  // The record length includes the 4-byte handshake header, the u24 below does not: 122 and 118
  // for the TLS 1.3 form.
  w.u16(static_cast<std::uint16_t>(body.size() + 4));
  w.u8(0x02);
  w.u24(static_cast<std::uint32_t>(body.size()));
  w.bytes(body);
  return out;
}

// One block as the node frames it; the padding bytes are 0xEE.
Bytes block(Cmd command, ByteSpan content, std::size_t padding) {
  Bytes out;
  ByteWriter w(out);
  w.u8(static_cast<std::uint8_t>(command));
  w.u16(static_cast<std::uint16_t>(content.size()));
  w.u16(static_cast<std::uint16_t>(padding));
  w.bytes(content);
  // The marker value makes padding that leaks into the delivered content easy to see. No UUID is
  // written here, so tests put it in front of the first block themselves.
  out.resize(out.size() + padding, 0xEE);
  return out;
}

struct Block {
  Cmd command;
  Bytes content;
  std::size_t padding;
};

// Reads blocks back independently of vision_unpad; `uuid_first` expects the
// UUID in front of the first one.
std::vector<Block> parse_blocks(ByteSpan b, bool uuid_first) {
  // Runs until the input is used up, so stray bytes behind the last block are read as another
  // header and normally fail. On bad input it records a failure and returns the blocks found so
  // far, and the calling test goes on.
  std::vector<Block> out;
  ByteReader r(b);
  if (uuid_first) {
    auto u = r.bytes(16);
    if (!u || !std::ranges::equal(*u, kVisionUuid)) {
      ADD_FAILURE() << "no UUID in front";
      return out;
    }
  }
  while (!r.empty()) {
    auto command = r.u8();
    auto c = r.u16();
    auto p = r.u16();
    // The three presence checks come first because the lengths may only be read once they are
    // known to exist. The sum is taken as size_t, so two 16-bit lengths cannot overflow it.
    if (!command || !c || !p || r.remaining() < std::size_t{*c} + *p) {
      ADD_FAILURE() << "truncated block after " << out.size() << " blocks";
      return out;
    }
    const ByteSpan content = *r.bytes(*c);
    (void)r.skip(*p);
    out.push_back({static_cast<Cmd>(*command), Bytes(content.begin(), content.end()), *p});
  }
  return out;
}

std::vector<Cmd> commands(const std::vector<Block>& blocks) {
  std::vector<Cmd> out;
  for (const auto& b : blocks) {
    out.push_back(b.command);
  }
  return out;
}

// Joins the contents in order, so a write that was cut into several blocks can be compared with
// the original as a whole.
Bytes contents(const std::vector<Block>& blocks) {
  Bytes out;
  for (const auto& b : blocks) {
    out.insert(out.end(), b.content.begin(), b.content.end());
  }
  return out;
}

// Draws of 32-bit values: every draw from a 4-byte pattern gives the same value.
Bytes draws(std::uint32_t v) {
  // Big-endian, the order in which the draw is read back: 499 is stored as 00 00 01 f3.
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

TEST(VisionPad, ClientHelloGetsLongPaddingAndTheUuidOnce) {
  struct Case {
    const char* name;
    Bytes pattern;
    std::size_t want_padding;
  };
  // With 517 bytes of content the padding is 383 plus the draw, so 383 to 882. The last case
  // starts with a draw that plain reduction modulo 500 would turn into 295, for a padding of 678.
  // The expected 390 shows that it was thrown away and the next draw, 7, was used.
  const Case cases[] = {
      {"lowest draw", draws(0), 383},
      {"highest draw", draws(499), 882},
      {"biased tail redrawn, not reduced", cat({draws(0xFFFFFFFF), draws(7)}), 390},
  };
  const Bytes hello = client_hello();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = fresh();
    FixedRandom random(c.pattern);
    const auto first = vision_pad(hello, s, random);
    ASSERT_TRUE(first.framed);
    EXPECT_FALSE(first.raw);
    EXPECT_FALSE(first.switched_to_direct);
    const Bytes& f = *first.framed;
    // The UUID takes 16 bytes and the block header 5, so the lowest draw gives 16 + 5 + 517 + 383
    // = 921 bytes.
    ASSERT_EQ(f.size(), 16 + 5 + hello.size() + c.want_padding);
    EXPECT_TRUE(std::ranges::equal(ByteSpan(f).first(16), kVisionUuid));
    // Byte 16 is the command, 00 for Continue, followed by the content length 0x0205, which is
    // 517. The padding length comes next, at offset 19.
    EXPECT_EQ(test::to_hex(ByteSpan(f).subspan(16, 3)), "000205");
    EXPECT_EQ(load_be16(f.data() + 19), c.want_padding);
    EXPECT_TRUE(std::ranges::equal(ByteSpan(f).subspan(21, hello.size()), hello));
    EXPECT_TRUE(s.is_tls);
    EXPECT_TRUE(s.writer_padding);
    EXPECT_FALSE(s.uuid_to_send);

    const Bytes second = text("a second write");
    // Parsed without expecting a UUID. If it were sent a second time, its bytes would be read as a
    // block header.
    const auto blocks = parse_blocks(*vision_pad(second, s, random).framed, false);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].command, Cmd::Continue);
    EXPECT_EQ(blocks[0].content, second);
  }
}

TEST(VisionPaddingBlock, PaddingLengths) {
  struct Case {
    const char* name;
    std::array<std::uint32_t, 4> padding;
    std::size_t content;
    bool long_padding;
    std::uint32_t draw;
    std::size_t want;
  };
  // Long padding fills up to 900: 899 bytes and a draw of 0 give 1, while 900 bytes already fall
  // back to the short range. Content and padding together stop at 8171, so 8170 bytes get 1
  // although the draw was 100. A range of zero counts as one, which leaves 0 as the only possible
  // draw.
  const Case cases[] = {
      {"empty, long, lowest", kPadding, 0, true, 0, 900},
      {"empty, long, highest", kPadding, 0, true, 499, 1399},
      {"899 bytes, long", kPadding, 899, true, 0, 1},
      {"900 bytes falls back to short", kPadding, 900, true, 7, 7},
      {"short padding", kPadding, 10, false, 255, 255},
      {"short padding wraps by its range", kPadding, 10, false, 256, 0},
      {"capped to 8171 in all", kPadding, 8170, false, 100, 1},
      {"8171 bytes get none", kPadding, 8171, true, 100, 0},
      {"largest block gets none", kPadding, kVisionMaxContent, false, 100, 0},
      {"long range of zero counts as one", {900, 0, 900, 256}, 0, true, 123, 900},
      {"short range of zero counts as one", {900, 500, 900, 0}, 10, false, 123, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VisionState s(kVisionUuid, c.padding);
    // Without this the block would begin with the UUID and the offsets checked below would be 16
    // too low.
    s.uuid_to_send.reset();
    FixedRandom random(draws(c.draw));
    const Bytes content = filler(c.content);
    const Bytes b = vision_padding_block(content, Cmd::End, s, c.long_padding, random);
    ASSERT_EQ(b.size(), 5 + c.content + c.want);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(load_be16(b.data() + 1), c.content);
    EXPECT_EQ(load_be16(b.data() + 3), c.want);
    EXPECT_TRUE(std::ranges::equal(ByteSpan(b).subspan(5, c.content), content));
  }
}

// Large application-data writes are cut so the first piece ends at a record boundary.
TEST(VisionPad, ApplicationDataEndsPadding) {
  struct Case {
    const char* name;
    Bytes write;
    bool tls13;
    std::size_t cut;
    Cmd last;
  };
  // In the first case each record takes 1000 bytes, so headers start at 0, 1000 and so on, and
  // 8000 is the last one not above 8171. In the third the first record ends at exactly 8166 + 5 =
  // 8171. A single 10,000-byte record has no header after the start, so it is cut at 5000. A cut
  // of 0 means one block.
  const Case cases[] = {
      {"10 000 bytes cut at the last header at or below 8171, direct",
       app_records({995, 995, 995, 995, 995, 995, 995, 995, 995, 995}), true, 8000, Cmd::Direct},
      {"same without TLS 1.3 ends in outer records",
       app_records({995, 995, 995, 995, 995, 995, 995, 995, 995, 995}), false, 8000, Cmd::End},
      {"header exactly at 8171", app_records({8166, 1824}), true, 8171, Cmd::Direct},
      {"no header in range: cut in half", app_records({9995}), true, 5000, Cmd::Direct},
      {"small write stays whole", app_records({100, 200}), true, 0, Cmd::Direct},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = fresh();
    // The stage after the handshake: the ServerHello has been seen, and tls13_seen alone decides
    // whether the last block says Direct or End.
    s.is_tls = s.server_hello_seen = true;
    s.tls13_seen = c.tls13;
    FixedRandom random(draws(100));
    const auto r = vision_pad(c.write, s, random);
    ASSERT_TRUE(r.framed);
    // The write that carries the Direct block reports the switch but is still framed itself.
    EXPECT_EQ(r.switched_to_direct, c.last == Cmd::Direct);
    const auto blocks = parse_blocks(*r.framed, true);
    EXPECT_EQ(contents(blocks), c.write);
    if (c.cut == 0) {
      EXPECT_EQ(commands(blocks), (std::vector{c.last}));
    } else {
      ASSERT_EQ(commands(blocks), (std::vector{Cmd::Continue, c.last}));
      EXPECT_EQ(blocks[0].content.size(), c.cut);
      // Content above 900 bytes gets short padding even where long was asked for.
      EXPECT_EQ(blocks[0].padding, std::min<std::size_t>(100, 8171 - c.cut));
    }
    // The last block gets short padding even when it is small. Long padding would give the
    // 310-byte write 900 - 310 + 100 = 690.
    EXPECT_EQ(blocks.back().padding, 100u);
    EXPECT_FALSE(s.writer_padding);
    EXPECT_EQ(s.writer_direct, c.last == Cmd::Direct);

    // Every later write goes out unchanged: raw on TCP after Direct, in outer records after End.
    const auto later = vision_pad(app_records({10}), s, random);
    // The same state is used again: once padding has ended, application data no longer gets a
    // block, and the switch is not reported a second time.
    EXPECT_FALSE(later.framed);
    EXPECT_EQ(later.raw, c.last == Cmd::Direct);
    EXPECT_FALSE(later.switched_to_direct);
  }
}

TEST(VisionPad, OtherWritesFollowTheWatch) {
  struct Case {
    const char* name;
    bool is_tls;
    bool server_hello_seen;
    std::int32_t packets_to_filter;
    Bytes write;
    std::vector<Cmd> want;
    bool long_padding;
    bool still_padding;
  };
  const Bytes get = text("GET / HTTP/1.1\r\nHost: example.com\r\n\r\n");
  // Without a ServerHello, padding goes on while at least two chunks are left to watch and ends at
  // one or none. Once a ServerHello was seen, TLS stays padded even at 0, until application data
  // comes. The write counts as application data only if is_tls is set and it consists of whole
  // records.
  const Case cases[] = {
      {"chunks left to watch", false, false, 8, get, {Cmd::Continue}, false, true},
      {"two chunks left", false, false, 2, get, {Cmd::Continue}, false, true},
      {"ServerHello seen keeps TLS padded",
       true,
       true,
       0,
       kChangeCipherSpec,
       {Cmd::Continue},
       true,
       true},
      {"watch ran out without ServerHello", false, false, 1, get, {Cmd::End}, false, false},
      {"TLS without ServerHello ends padded",
       true,
       false,
       0,
       kChangeCipherSpec,
       {Cmd::End},
       true,
       false},
      {"records need is_tls to count as application data",
       false,
       false,
       8,
       app_records({50}),
       {Cmd::Continue},
       false,
       true},
      {"a trailing byte is not whole records",
       true,
       false,
       8,
       cat({app_records({50}), hex("17")}),
       {Cmd::Continue},
       true,
       true},
      {"large write cut in half",
       false,
       false,
       0,
       filler(10000),
       {Cmd::Continue, Cmd::End},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = fresh();
    s.is_tls = c.is_tls;
    s.server_hello_seen = c.server_hello_seen;
    s.packets_to_filter = c.packets_to_filter;
    FixedRandom random(draws(7));
    const auto r = vision_pad(c.write, s, random);
    ASSERT_TRUE(r.framed);
    EXPECT_FALSE(r.switched_to_direct);
    const auto blocks = parse_blocks(*r.framed, true);
    EXPECT_EQ(commands(blocks), c.want);
    EXPECT_EQ(contents(blocks), c.write);
    const std::size_t c0 = blocks.at(0).content.size();
    // 907 is 900 plus the draw of 7, so the 6-byte ChangeCipherSpec gets 901 bytes of padding.
    // Short padding is the draw itself, unless the 8171 cap leaves less.
    EXPECT_EQ(blocks[0].padding,
              c.long_padding && c0 < 900 ? 907 - c0 : std::min<std::size_t>(7, 8171 - c0));
    EXPECT_EQ(s.writer_padding, c.still_padding);
    EXPECT_FALSE(s.writer_direct);
  }
}

// A block's content length has 16 bits; larger pieces must not wrap it.
TEST(VisionPad, LargeWritesNeverOverflowABlock) {
  struct Case {
    const char* name;
    bool app_data;
    std::int32_t packets_to_filter;
    Bytes write;
    Cmd last;
  };
  // The eight records after the cut take 8 * 16,384 = 131,072 bytes, which in 16 bits would read
  // as 0. Half of 140,000 is 70,000, which would read as 4,464.
  const Case cases[] = {
      // Cut at 8005; the second piece of 131 072 bytes would wrap twice.
      {"application data, second piece too long", true, 0,
       app_records({8000, 16379, 16379, 16379, 16379, 16379, 16379, 16379, 16379}), Cmd::Direct},
      {"padded stream, both halves too long", false, 8, filler(140000), Cmd::Continue},
      {"last padded write, both halves too long", false, 0, filler(140000), Cmd::End},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = fresh();
    client.is_tls = client.tls13_seen = c.app_data;
    client.packets_to_filter = c.packets_to_filter;
    FixedRandom random(draws(3));
    const auto r = vision_pad(c.write, client, random);
    const auto blocks = parse_blocks(*r.framed, true);
    // The usual cut gives two pieces, so at least three blocks show that a piece too long for one
    // block was divided again.
    ASSERT_GE(blocks.size(), 3u);
    // Only the last block may carry the final command. An End or Direct any earlier would make the
    // reader take the following block headers for content.
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].command, Cmd::Continue);
    }
    EXPECT_EQ(blocks.back().command, c.last);
    EXPECT_EQ(contents(blocks), c.write);

    // The same bytes also go through the real reader with a state of its own, which must deliver
    // the write unchanged.
    auto node = fresh();
    EXPECT_EQ(vision_read_filter(Bytes(*r.framed), node).data, c.write);
  }
}

TEST(VisionFilterTls, WatchesForTheServerHello) {
  struct Case {
    const char* name;
    std::int32_t packets_to_filter;
    std::vector<Bytes> chunks;
    bool tls13_seen;
    bool server_hello_seen;
    bool is_tls;
    std::uint16_t cipher_suite;
    std::int32_t packets_left;
  };
  // The cuts in the cases refer to this 127-byte record. At 100 the suite is already in the first
  // chunk and the version extension in the second, so TLS 1.3 is still found. At 78 the chunk ends
  // right behind the suite, which counts as too short: the suite stays 0, and the extension in the
  // second chunk no longer sets tls13_seen.
  const Bytes hello13 = server_hello_record(0x1301, true);
  // Each watched chunk uses up one of the 8. A settled ServerHello sets the count to 0 at once,
  // while a ClientHello only marks the stream as TLS and leaves 7. Suite 0x1305 stays outside TLS
  // 1.3 here even with the version extension present. A watch that is already at 0 changes
  // nothing.
  const Case cases[] = {
      {"TLS 1.3 ServerHello", 8, {cat({hello13, kChangeCipherSpec})}, true, true, true, 0x1301, 0},
      {"TLS 1.3 with TLS_AES_256_GCM_SHA384",
       8,
       {server_hello_record(0x1302, true)},
       true,
       true,
       true,
       0x1302,
       0},
      {"supported_versions with a suite outside TLS 1.3",
       8,
       {server_hello_record(0x1305, true)},
       false,
       true,
       true,
       0x1305,
       0},
      {"TLS 1.2 ServerHello ends the watch",
       8,
       {server_hello_record(0xc02f, false)},
       false,
       true,
       true,
       0xc02f,
       0},
      {"supported_versions in the next chunk",
       8,
       {Bytes(hello13.begin(), hello13.begin() + 100), Bytes(hello13.begin() + 100, hello13.end())},
       true,
       true,
       true,
       0x1301,
       0},
      {"too short for the suite",
       8,
       {Bytes(hello13.begin(), hello13.begin() + 78), Bytes(hello13.begin() + 78, hello13.end())},
       false,
       true,
       true,
       0,
       0},
      {"ClientHello", 8, {client_hello()}, false, false, true, 0, 7},
      {"short chunks only count", 8, {hex("16 03 03 00 7a"), hex("00")}, false, false, false, 0, 6},
      {"plain bytes only count", 8, {text("HTTP/1.1 200 OK")}, false, false, false, 0, 7},
      {"watch already over", 0, {hello13}, false, false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = fresh();
    s.packets_to_filter = c.packets_to_filter;
    // The chunks of a case share one state, so what the first one found is still known when the
    // second one arrives.
    for (const auto& chunk : c.chunks) {
      vision_filter_tls(chunk, s);
    }
    EXPECT_EQ(s.tls13_seen, c.tls13_seen);
    EXPECT_EQ(s.server_hello_seen, c.server_hello_seen);
    EXPECT_EQ(s.is_tls, c.is_tls);
    EXPECT_EQ(s.cipher_suite, c.cipher_suite);
    EXPECT_EQ(s.packets_to_filter, c.packets_left);
  }
}

// Three padded blocks then unpadded bytes, cut into three chunks at every pair
// of places: the content comes out whole and in order, however it is split.
TEST(VisionUnpad, BlocksSplitAnywhere) {
  const Bytes stream = cat({kVisionUuid, block(Cmd::Continue, text("hello "), 3),
                            block(Cmd::Continue, text("vision "), 0),
                            block(Cmd::End, text("world"), 4), text(" and the rest")});
  const Bytes want = text("hello vision world and the rest");
  // A first chunk of 20 bytes or less cannot open a padded sequence.
  for (std::size_t i = 21; i < stream.size(); ++i) {
    // Starting at j = i makes the middle chunk empty and ending at the full size makes the last
    // one empty, so empty input is covered as well.
    for (std::size_t j = i; j <= stream.size(); ++j) {
      SCOPED_TRACE(testing::Message() << "cuts at " << i << " and " << j);
      auto s = fresh();
      const ByteSpan b(stream);
      // The three calls share one state and must run in stream order. Inside braces C++ evaluates
      // them from left to right, which ordinary function arguments would not promise.
      const Bytes out = cat({vision_unpad(b.first(i), s), vision_unpad(b.subspan(i, j - i), s),
                             vision_unpad(b.subspan(j), s)});
      ASSERT_EQ(out, want);
    }
  }

  // The first chunk ending two bytes into the second block's header.
  const std::size_t cut = 16 + 5 + 6 + 3 + 2;
  auto s = fresh();
  EXPECT_EQ(vision_unpad(ByteSpan(stream).first(cut), s), text("hello "));
  EXPECT_EQ(s.header_remaining, 3);
  EXPECT_EQ(vision_unpad(ByteSpan(stream).subspan(cut), s), text("vision world and the rest"));
  // The End block closes the sequence and puts the counter back to -1, the value it also has
  // before a sequence opens.
  EXPECT_EQ(s.header_remaining, -1);
}

TEST(VisionUnpad, ChunksThatOpenNoSequence) {
  struct Case {
    const char* name;
    Bytes chunk;
  };
  // Opening takes the UUID and a full block header, 21 bytes. The first case is one byte short,
  // the second is long enough but starts with other bytes. Both come back untouched.
  const Case cases[] = {
      {"20 bytes starting with the UUID", cat({kVisionUuid, hex("00 00 00 00")})},
      {"no UUID in front", cat({filler(16), block(Cmd::End, text("x"), 0)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = fresh();
    EXPECT_EQ(vision_unpad(c.chunk, s), c.chunk);
    EXPECT_EQ(s.header_remaining, -1);
  }
}

TEST(VisionReadFilter, ReaderStates) {
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<Bytes> want;
    std::size_t switched_at;  // chunk that sets reader_direct, or npos
    bool reader_padding;
  };
  constexpr auto kNever = std::string::npos;
  // Looks exactly like the start of a padded stream. After the switch it must come out unchanged,
  // UUID and header included, which shows that the reader has stopped unpadding.
  const Bytes framed_later = cat({kVisionUuid, block(Cmd::Continue, text("y"), 0)});
  const Bytes end_block = block(Cmd::End, text("abc"), 2);
  const Bytes direct_block = block(Cmd::Direct, text("inner"), 10);
  // A chunk of padding alone gives empty data, which here is not the end of the stream. In the
  // third case the content is delivered with the first chunk, but the switch is reported only with
  // the second, when the last 4 padding bytes have arrived. A stream that never opened a sequence
  // leaves reader_padding set.
  const Case cases[] = {
      {"padding-only chunk gives nothing",
       {cat({kVisionUuid, block(Cmd::Continue, {}, 40)}), cat({end_block, text(" tail")})},
       {{}, text("abc tail")},
       kNever,
       false},
      {"Direct and raw bytes in one chunk",
       {cat({kVisionUuid, block(Cmd::Continue, text("x"), 1), direct_block, text(" raw")}),
        framed_later},
       {text("xinner raw"), framed_later},
       0,
       false},
      {"Direct completes with its padding in the next chunk",
       {cat({kVisionUuid, Bytes(direct_block.begin(), direct_block.end() - 4)}), Bytes(4, 0xEE),
        framed_later},
       {text("inner"), {}, framed_later},
       1,
       false},
      {"unpadded stream passes",
       {text("HTTP/1.1 200 OK\r\n\r\n plain")},
       {text("HTTP/1.1 200 OK\r\n\r\n plain")},
       kNever,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = fresh();
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      SCOPED_TRACE(i);
      const auto r = vision_read_filter(Bytes(c.chunks[i]), s);
      EXPECT_EQ(r.data, c.want[i]);
      // The switch is reported for one chunk only. kNever equals no index, so cases without a
      // switch expect false throughout.
      EXPECT_EQ(r.switched_to_direct, i == c.switched_at);
    }
    EXPECT_EQ(s.reader_direct, c.switched_at != kNever);
    EXPECT_EQ(s.reader_padding, c.reader_padding);
  }
}

// One connection on both sides: each side has one state for both of its
// halves, and every write of one side is a received chunk of the other.
class VisionRoundTrip : public testing::Test {
 protected:
  // What `from` writes arrives at `to` in chunks cut at `cuts`; returns the
  // bytes `to` delivers and checks they are what was written.
  void send(VisionState& from, VisionState& to, const Bytes& write,
            std::vector<std::size_t> cuts = {}) {
    const auto r = vision_pad(write, from, random_);
    // Once padding has ended there is no framed form, and the write itself is what travels.
    const Bytes wire = r.framed ? *r.framed : write;
    Bytes delivered;
    std::size_t at = 0;
    // The cuts are offsets into the framed bytes, not into the write, and must be ascending and
    // within their size. The added end delivers whatever is left.
    cuts.push_back(wire.size());
    for (auto cut : cuts) {
      const auto out = vision_read_filter(Bytes(wire.begin() + at, wire.begin() + cut), to);
      delivered.insert(delivered.end(), out.data.begin(), out.data.end());
      at = cut;
    }
    EXPECT_EQ(delivered, write);
  }

  VisionState client_ = fresh();
  VisionState node_ = fresh();
  // Five bytes against draws of four: successive draws start at different places in the pattern,
  // so padding lengths vary between writes but are the same in each run.
  FixedRandom random_{Bytes{0x12, 0x34, 0x56, 0x78, 0x9a}};
};

TEST_F(VisionRoundTrip, InnerTls13SwitchesBothWaysToDirect) {
  send(client_, node_, client_hello());
  EXPECT_TRUE(node_.is_tls);

  // The node's first blocks carry its UUID, so the ServerHello is only found
  // in the unpadded bytes; the flight arrives in two chunks.
  const Bytes flight =
      cat({server_hello_record(0x1301, true), kChangeCipherSpec, app_records({2000, 300})});
  // The first 200 bytes hold the UUID, a 5-byte header and 179 bytes of content, so the 127-byte
  // ServerHello lies complete in the first chunk, but only behind 21 bytes of framing.
  send(node_, client_, flight, {200});
  EXPECT_TRUE(client_.server_hello_seen);
  EXPECT_EQ(client_.cipher_suite, 0x1301);
  EXPECT_TRUE(client_.tls13_seen);
  EXPECT_EQ(client_.packets_to_filter, 0);

  // The client Finished is no application data: still padded.
  send(client_, node_, cat({kChangeCipherSpec, app_records({53})}));
  EXPECT_TRUE(client_.writer_padding);

  auto first_data = vision_pad(app_records({300}), client_, random_);
  EXPECT_TRUE(first_data.switched_to_direct);
  // This write still travels as a padded block. Only the writes after it are raw.
  EXPECT_FALSE(first_data.raw);
  const auto at_node = vision_read_filter(Bytes(*first_data.framed), node_);
  EXPECT_EQ(at_node.data, app_records({300}));
  EXPECT_TRUE(at_node.switched_to_direct);

  const Bytes raw = app_records({40});
  const auto later = vision_pad(raw, client_, random_);
  EXPECT_TRUE(later.raw);
  EXPECT_FALSE(later.framed);
  EXPECT_FALSE(later.switched_to_direct);
  EXPECT_EQ(vision_read_filter(Bytes(raw), node_).data, raw);

  // The node saw the same ServerHello on its way out; its writer goes direct too.
  node_.tls13_seen = true;
  const auto reply = vision_pad(app_records({400}), node_, random_);
  ASSERT_TRUE(reply.switched_to_direct);
  const auto at_client = vision_read_filter(Bytes(*reply.framed), client_);
  EXPECT_EQ(at_client.data, app_records({400}));
  EXPECT_TRUE(at_client.switched_to_direct);
  EXPECT_TRUE(client_.reader_direct);
  EXPECT_FALSE(client_.reader_padding);
  // The client's reader now passes raw records through as they are, just as the node's reader did
  // above.
  EXPECT_EQ(vision_read_filter(Bytes(raw), client_).data, raw);
}

TEST_F(VisionRoundTrip, PlainStreamEndsPaddingWhenTheWatchRunsOut) {
  // Ten rounds are more than the watch lasts, so the later ones run after the End blocks and check
  // that unframed writes arrive whole too.
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    send(client_, node_, text(fmt::format("GET /{} HTTP/1.1\r\nHost: example.com\r\n\r\n", i)));
    send(node_, client_, text(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", i)));
  }
  // Each side stops reading padding because of the End block the other side wrote, so the reader
  // checks cover both directions.
  for (const auto* s : {&client_, &node_}) {
    EXPECT_FALSE(s->is_tls);
    EXPECT_FALSE(s->writer_padding);
    EXPECT_FALSE(s->reader_padding);
    EXPECT_FALSE(s->writer_direct);
    EXPECT_FALSE(s->reader_direct);
  }
}

}  // namespace
}  // namespace qn::proto
