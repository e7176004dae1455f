// The sniffers on hand-made bytes. Every input sits in a heap buffer of exactly
// its own length, so that a read past the end trips the address sanitizer.

#include "engine/tcp_sniff.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qn::engine::test {
namespace {

// A copy of `text` in a buffer of exactly its length.
struct Exact {
  // An empty text still gets a valid pointer, to a buffer with no readable byte, so even reading
  // the first byte of empty input is caught.
  explicit Exact(std::string_view text) : data(new std::uint8_t[text.size()]), size(text.size()) {
    std::copy(text.begin(), text.end(), data.get());
  }
  explicit Exact(ByteSpan bytes) : data(new std::uint8_t[bytes.size()]), size(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), data.get());
  }
  // Borrows the buffer. `Exact(x).span()` is fine as a call argument because the temporary lives
  // to the end of the full expression; storing such a span would leave it dangling.
  ByteSpan span() const { return ByteSpan(data.get(), size); }
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size;
};

TEST(LooksLikeHttp, MethodTokens) {
  // The short methods count only with the space behind them, so "GET" alone is false. OPTIONS and
  // CONNECT match on their seven letters, whatever follows. Matching is case-sensitive and starts
  // at the first byte, so a stray byte before "GET " spoils it.
  const struct {
    std::string_view bytes;
    bool want;
  } cases[] = {
      {"GET / HTTP/1.1", true},  {"GET ", true},      {"GET", false},
      {"get / HTTP/1.1", false}, {"PUT ", true},      {"POST", false},
      {"POST ", true},           {"HEAD /", true},    {"PATCH ", true},
      {"TRACE /", true},         {"DELETE", false},   {"DELETE ", true},
      {"OPTIONS", true},         {"OPTIONSx", true},  {"CONNECT", true},
      {"CONNEC", false},         {"\x80GET ", false}, {"", false},
      {"\x16\x03\x01", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bytes));
    EXPECT_EQ(looks_like_http(Exact(c.bytes).span()), c.want);
  }
}

TEST(SniffHttpHost, HostHeader) {
  // Pushes the Host line past the limit: "GET /" and the filler alone are 2,105 bytes.
  const std::string filler(2100, 'a');
  // A name is given only once its line has ended, since a cut value might go on; the blank line
  // after the headers is not needed. The input under 16 bytes has a complete Host line in its 15
  // bytes, so its length alone rules it out.
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::string> want;
  } cases[] = {
      {"port dropped, lower-cased", "GET / HTTP/1.1\r\nHost: Example.com:8080\r\n\r\n",
       "example.com"},
      {"header name in any case, spaces trimmed", "POST /x HTTP/1.1\r\nhOsT:   a.b.c  \r\n\r\n",
       "a.b.c"},
      {"host not the first header", "GET / HTTP/1.1\r\nAccept: */*\r\nHost: x.org\r\n", "x.org"},
      {"no Host line", "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", std::nullopt},
      {"value not ended", "GET / HTTP/1.1\r\nHost: x.org", std::nullopt},
      {"empty value", "GET / HTTP/1.1\r\nHost:  \r\n\r\n", std::nullopt},
      {"only a port", "GET / HTTP/1.1\r\nHost: :80\r\n\r\n", std::nullopt},
      {"shorter than 16 bytes", "GET /\r\nHost:a\r\n", std::nullopt},
      {"not HTTP", "XYZ / HTTP/1.1\r\nHost: x.org\r\n\r\n", std::nullopt},
      {"Host beyond the first 2,048 bytes", "GET /" + filler + " HTTP/1.1\r\nHost: x.org\r\n\r\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sniff_http_host(Exact(c.bytes).span()), c.want);
  }
}

TEST(FirstBytesComplete, WaitsForTheWholeRecordOrHeader) {
  // 5,018 bytes in all. The blank line is there, but too late to be found within the first 4,096.
  const std::string big_header = "GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n\r\n";
  // A TLS record is whole at 5 header bytes plus the length in bytes 3 and 4, so a length of 3
  // needs 8 bytes. The TLS inputs give their size explicitly because a zero byte would end the
  // literal early. Bytes that are neither TLS nor HTTP are complete at once, as there is nothing
  // to wait for.
  const struct {
    const char* name;
    std::string bytes;
    bool want;
  } cases[] = {
      {"nothing", "", false},
      {"TLS record header cut", std::string("\x16\x03\x01\x00", 4), false},
      {"TLS record of 3 bytes, 2 there", std::string("\x16\x03\x01\x00\x03\x01\x02", 7), false},
      {"TLS record of 3 bytes, whole", std::string("\x16\x03\x01\x00\x03\x01\x02\x03", 8), true},
      {"HTTP header open", "GET / HTTP/1.1\r\nHost: a\r\n", false},
      {"HTTP header ended", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
      {"HTTP header end past 4,096 bytes", big_header, false},
      {"anything else", "SSH-2.0-x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_bytes_complete(Exact(c.bytes).span()), c.want);
  }
}

// A ClientHello record around the given extensions.
Bytes client_hello(const Bytes& extensions, std::uint8_t session_id_length = 32) {
  // The protocol version opens the body. The order of the fields below is fixed by TLS, and a
  // parser has to step over each to reach the extensions.
  Bytes body = {0x03, 0x03};
  body.insert(body.end(), 32, 0x11);  // random
  body.push_back(session_id_length);
  body.insert(body.end(), session_id_length, 0x22);
  body.insert(body.end(), {0x00, 0x04, 0x13, 0x01, 0x13, 0x02});  // cipher suites
  body.insert(body.end(), {0x01, 0x00});                          // compression
  // Lengths are big-endian. Two bytes hold at most 65,535, which the small inputs here stay far
  // below.
  body.push_back(static_cast<std::uint8_t>(extensions.size() >> 8));
  body.push_back(static_cast<std::uint8_t>(extensions.size()));
  body.insert(body.end(), extensions.begin(), extensions.end());
  // The handshake header is a type and a three-byte length, whose top byte is fixed at 0, so the
  // body must stay under 65,536 bytes.
  Bytes hs = {0x01, 0, static_cast<std::uint8_t>(body.size() >> 8),
              static_cast<std::uint8_t>(body.size())};
  hs.insert(hs.end(), body.begin(), body.end());
  // Five bytes of record header go in front, so byte 0 is the record type and byte 5 the handshake
  // type. For "a.io" without a session id, the body is 58 bytes, the handshake 62 and the record
  // 67.
  Bytes record = {0x16, 0x03, 0x01, static_cast<std::uint8_t>(hs.size() >> 8),
                  static_cast<std::uint8_t>(hs.size())};
  record.insert(record.end(), hs.begin(), hs.end());
  return record;
}

// Two bytes of type, two of length, then the data; empty data gives a bare 4-byte header.
Bytes extension(std::uint16_t type, const Bytes& data) {
  Bytes e = {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
             static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())};
  e.insert(e.end(), data.begin(), data.end());
  return e;
}

Bytes server_name(std::string_view name, std::uint8_t name_type = 0) {
  const std::size_t n = name.size();
  // Three lengths nest here. For "a.io" the name is 4, the list 7 with the type byte and the
  // name's own length, and the extension's data 9 with the list length in front.
  Bytes d = {static_cast<std::uint8_t>((n + 3) >> 8), static_cast<std::uint8_t>(n + 3), name_type,
             static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  d.insert(d.end(), name.begin(), name.end());
  return extension(0, d);
}

// Takes `a` by value and returns the extended copy, so calls can be nested and the inputs reused.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SniffTlsSni, ServerNameExtension) {
  // An extension with no data, which the parser must step over by its header alone.
  const Bytes grease = extension(0x0a0a, {});
  const Bytes groups = extension(10, {0x00, 0x02, 0x00, 0x1d});
  // The changed name type keeps the rest of the extension valid, so only that byte can cause the
  // refusal. In the case with high bytes, the two bytes of one accented letter each become a
  // question mark.
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::string> want;
  } cases[] = {
      {"after other extensions, lower-cased",
       client_hello(concat(concat(grease, groups), server_name("Example.COM"))), "example.com"},
      {"no session id", client_hello(server_name("a.io"), 0), "a.io"},
      {"high bytes become ?", client_hello(server_name("b\xc3\xa4r.de")), "b??r.de"},
      {"empty name", client_hello(server_name("")), std::nullopt},
      {"not a host name", client_hello(server_name("a.io", 1)), std::nullopt},
      {"no server name", client_hello(groups), std::nullopt},
      {"not a ClientHello",
       [] {
         Bytes b = client_hello(server_name("a.io"));
         // The handshake type, right behind the record header. All lengths stay correct, so only
         // the type can turn the input down.
         b[5] = 2;
         return b;
       }(),
       std::nullopt},
      {"not a handshake record",
       [] {
         Bytes b = client_hello(server_name("a.io"));
         // The record type; the handshake inside is left intact.
         b[0] = 23;
         return b;
       }(),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sniff_tls_sni(Exact(c.bytes).span()), c.want);
  }
}

TEST(SniffTlsSni, EveryCutGivesNothingUntilTheNameIsWhole) {
  const Bytes hello =
      client_hello(concat(extension(10, {0x00, 0x02, 0x00, 0x1d}), server_name("split.example")));
  // The server name is the last extension, so the name is whole only with the record.
  for (std::size_t n = 0; n < hello.size(); ++n) {
    SCOPED_TRACE(n);
    // Each prefix gets its own buffer. A plain subspan of `hello` would have the rest of the
    // record behind it and hide a read past the end.
    const Exact cut(ByteSpan(hello).first(n));
    EXPECT_EQ(sniff_tls_sni(cut.span()), std::nullopt);
    EXPECT_FALSE(first_bytes_complete(cut.span())) << "the record is not whole yet";
  }
  // The uncut record does give the name, so the empty results above come from the cuts and not
  // from a malformed input.
  EXPECT_EQ(sniff_tls_sni(Exact(ByteSpan(hello)).span()), "split.example");
  EXPECT_TRUE(first_bytes_complete(Exact(ByteSpan(hello)).span()));
}

}  // namespace
}  // namespace qn::engine::test
