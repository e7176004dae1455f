/*
 * Tests the mux frame codec in both directions. A frame is a two-byte metadata length, the
 * metadata, and, when the data option is set, a two-byte data length with the payload. Encoding is
 * checked against exact bytes and metadata parsing against good and damaged input. MuxDecoder
 * keeps unfinished bytes between feed calls and returns the frames completed by each call, so its
 * tests cut and join the stream at awkward places.
 */
#include "proto/vless/mux.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "support/hex.hpp"

namespace qn::proto {
namespace {

using test::hex;

// Leaves the data option unset, so a payload given to encode would not be written. The host text
// decides the address form: IPv4, IPv6 or domain.
MuxFrame new_udp(std::uint16_t id, std::string_view host, std::uint16_t port) {
  MuxFrame f;
  f.session_id = id;
  f.status = MuxStatus::New;
  f.network = static_cast<std::uint8_t>(MuxNetwork::Udp);
  f.target = TargetAddr::parse(host);
  f.port = port;
  return f;
}

// Sets the data option but holds no payload; the caller hands that to encode.
MuxFrame keep(std::uint16_t id) {
  MuxFrame f;
  f.session_id = id;
  f.status = MuxStatus::Keep;
  f.option = kMuxOptionData;
  return f;
}

TEST(Mux, EncodeVectors) {
  // The length 0x000c counts 12 metadata bytes: 2 for the id, 1 status, 1 option, 1 network, 2
  // port and 5 for the address type with its IPv4 bytes.
  EXPECT_EQ(encode_hex(*new_udp(1, "8.8.8.8", 53).encode(std::nullopt)),
            "000c"
            "00010100"
            "02"
            "0035"
            "0108080808");
  const Bytes three{0xAA, 0xBB, 0xCC};
  EXPECT_EQ(encode_hex(*keep(1).encode(three)),
            "0004"
            "00010201"
            "0003"
            "aabbcc");
  // Data without the option bit is not written; an empty buffer with it writes length 0.
  MuxFrame end;
  end.session_id = 7;
  end.status = MuxStatus::End;
  EXPECT_EQ(encode_hex(*end.encode(three)),
            "0004"
            "00070300");
  EXPECT_EQ(encode_hex(*keep(2).encode(Bytes{})),
            "0004"
            "00020201"
            "0000");
  // The global id goes only with UDP New frames.
  auto with_id = new_udp(3, "::1", 443);
  with_id.global_id = std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8};
  const auto encoded = *with_id.encode(std::nullopt);
  // Two length bytes, 7 fixed metadata bytes, 17 for the address type with an IPv6 address, and 8
  // for the global id: 34 in all. The same frame as TCP drops the last 8.
  EXPECT_EQ(encoded.size(), 2u + 7 + 17 + 8);
  with_id.network = static_cast<std::uint8_t>(MuxNetwork::Tcp);
  EXPECT_EQ(with_id.encode(std::nullopt)->size(), 2u + 7 + 17);
  // A domain the address encoding cannot hold is refused.
  EXPECT_FALSE(new_udp(4, std::string(256, 'x'), 53).encode(std::nullopt).has_value());
}

TEST(Mux, ParseMetadata) {
  struct Case {
    const char* name;
    std::string metadata;
    bool ok;
  };
  // Input starts after the length prefix. The short cases each end inside a field: "0205616263"
  // announces a five-byte domain but holds three bytes, so parsing must stop instead of reading
  // past the end.
  const Case cases[] = {
      {"too short", "000102", false},
      {"status 0", "00010000", false},
      {"status 5", "00010500", false},
      {"keep ignores extra bytes", "00010200ffff", true},
      {"new without network", "00010100", false},
      {"new with network 3", "00010100 03 0035 0108080808", false},
      {"new without address type", "00010100 02 0035", false},
      {"new ipv4 short", "00010100 02 0035 01080808", false},
      {"new ipv4", "00010100 02 0035 0108080808", true},
      {"new domain short", "00010100 02 0035 0205616263", false},
      {"new domain", "00010100 02 0035 0203616263", true},
      {"new ipv6 short", "00010100 02 0035 03000000000000000000000000000001", false},
      {"new unknown type", "00010100 02 0035 0408080808", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MuxFrame::parse_metadata(hex(c.metadata)).has_value(), c.ok);
  }
  const auto udp = MuxFrame::parse_metadata(hex("00010100 02 0035 0108080808 0102030405060708"));
  ASSERT_TRUE(udp && udp->global_id);
  EXPECT_EQ((*udp->global_id)[7], 8);
  EXPECT_EQ(udp->target->to_host_string(), "8.8.8.8");
  EXPECT_EQ(udp->port, 53);
  // With network 1 the eight trailing bytes are ignored and the frame is still accepted.
  const auto tcp = MuxFrame::parse_metadata(hex("00010100 01 0035 0108080808 0102030405060708"));
  ASSERT_TRUE(tcp);
  EXPECT_FALSE(tcp->global_id);
  // Seven bytes are too few for a global id, so it stays unset, yet the frame itself parses.
  const auto seven = MuxFrame::parse_metadata(hex("00010100 02 0035 0108080808 01020304050607"));
  EXPECT_FALSE(seven->global_id);
  // Byte 0xFF is not valid UTF-8. It becomes one replacement character instead of failing the
  // frame.
  const auto bad_utf8 = MuxFrame::parse_metadata(hex("00010100 02 0035 0202ff61"));
  EXPECT_EQ(bad_utf8->target->domain_name(),
            "\uFFFD"
            "a");
}

TEST(Mux, RoundTrip) {
  auto f = new_udp(9, "2001:db8::5", 5353);
  f.global_id = std::array<std::uint8_t, 8>{9, 9, 9, 9, 9, 9, 9, 9};
  const auto bytes = *f.encode(std::nullopt);
  MuxDecoder d;
  const auto frames = d.feed(bytes);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], f);
}

TEST(MuxDecoder, OneByteAtATime) {
  const Bytes payload{1, 2, 3};
  const auto bytes = *keep(1).encode(payload);
  MuxDecoder d;
  // The frame is 11 bytes (2 + 4 + 2 + 3), so the first ten calls must return nothing and only the
  // last one completes it.
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    EXPECT_TRUE(d.feed(ByteSpan(&bytes[i], 1)).empty()) << "byte " << i;
  }
  const auto frames = d.feed(ByteSpan(&bytes.back(), 1));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, payload);
  EXPECT_EQ(d.buffered(), 0u);
}

TEST(MuxDecoder, SplitsAndJoins) {
  const auto a = *keep(1).encode(Bytes{0xA1});
  const auto b = *keep(2).encode(Bytes{0xB1, 0xB2});
  Bytes stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  MuxDecoder d;
  auto both = d.feed(stream);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].session_id, 1);
  EXPECT_EQ(both[1].session_id, 2);

  // A frame and a half, then the rest.
  const std::size_t cut = a.size() + 3;
  // The first frame is 9 bytes, so the cut falls at 12: the second frame's length prefix and one
  // metadata byte arrive early and must be kept.
  auto first = d.feed(ByteSpan(stream.data(), cut));
  ASSERT_EQ(first.size(), 1u);
  auto second = d.feed(ByteSpan(stream.data() + cut, stream.size() - cut));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].data, (Bytes{0xB1, 0xB2}));

  // Data length 0 gives a frame without data.
  auto empty = d.feed(*keep(3).encode(Bytes{}));
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_FALSE(empty[0].data.has_value());
}

TEST(MuxDecoder, BadStatusDropsBufferThenRecovers) {
  const auto good = *keep(1).encode(Bytes{0x01});
  Bytes stream = good;
  const Bytes bad = hex("0004 00010500");  // status 5
  stream.insert(stream.end(), bad.begin(), bad.end());
  stream.insert(stream.end(), good.begin(), good.end());  // lost with the bad frame
  MuxDecoder d;
  auto frames = d.feed(stream);
  // The good frame ahead of the bad one is still delivered. With a bad header the decoder drops
  // everything buffered behind it.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(d.buffered(), 0u);
  EXPECT_EQ(d.feed(good).size(), 1u);  // the next bytes start a new frame
}

TEST(MuxDecoder, LongStreamCompacts) {
  MuxDecoder d;
  const Bytes payload(1000, 0x5A);
  const auto frame = *keep(1).encode(payload);
  Bytes stream;
  for (int i = 0; i < 10; ++i) {
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  // Leave a partial frame behind a lot of consumed bytes, then finish it.
  const std::size_t cut = stream.size() - 10;
  // Each frame is 2 + 4 + 2 + 1000 = 1008 bytes. The first 10,070 bytes hold nine whole frames
  // (9,072) and leave 998 buffered, ten short of the tenth.
  EXPECT_EQ(d.feed(ByteSpan(stream.data(), cut)).size(), 9u);
  EXPECT_EQ(d.buffered(), frame.size() - 10);
  auto last = d.feed(ByteSpan(stream.data() + cut, 10));
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].data, payload);
}

}  // namespace
}  // namespace qn::proto
