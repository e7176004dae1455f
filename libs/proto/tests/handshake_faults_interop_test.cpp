// The proxy connection against answers no real server gives on purpose, from a
// raw TCP peer that sends fixed bytes: silence, alerts cut short, an early
// close, a handshake record that holds no ServerHello, and a flight that never
// ends; then the exact bound of that last one, fed to the handshake directly.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "base/clock.hpp"
#include "proto/crypto/x25519.hpp"
#include "proto/tls/client_handshake.hpp"
#include "proto/vless/client.hpp"
#include "support/tls_client.hpp"
#include "tests/fixtures/proxy_node/node.hpp"
#include "tests/fixtures/run_task.hpp"
#include "tests/fixtures/scripted_peers.hpp"

namespace qn::proto {
namespace {

using qn::test::ScriptedServer;

// A TLS 1.3 ServerHello record (RFC 8446 section 4.1.3) for TLS_AES_128_GCM_SHA256
// with an x25519 share that is a valid point, so the keys derive.
Bytes server_hello_record() {
  std::array<std::uint8_t, 32> secret{};
  secret.fill(0x42);
  const auto share = x25519_public_key(secret);
  Bytes out;
  ByteWriter w(out);
  w.u8(0x16);
  w.u16(0x0303);
  (void)w.block(2, [&](ByteWriter& msg) {
    msg.u8(0x02);
    (void)msg.block(3, [&](ByteWriter& body) {
      body.u16(0x0303);
      body.bytes(Bytes(32, 0x5A));  // random
      (void)body.block(1, Bytes(32, 0x11));
      body.u16(0x1301);
      body.u8(0);
      (void)body.block(2, [&](ByteWriter& exts) {
        exts.u16(0x002B);  // supported_versions: TLS 1.3
        (void)exts.block(2, [](ByteWriter& e) { e.u16(0x0304); });
        exts.u16(0x0033);  // key_share
        (void)exts.block(2, [&](ByteWriter& e) {
          e.u16(0x001D);
          (void)e.block(2, share);
        });
      });
    });
  });
  return out;
}

// `count` application-data records of `body` bytes that open under no key.
Bytes undecryptable_records(std::size_t count, std::size_t body) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    out.insert(out.end(), {0x17, 0x03, 0x03, static_cast<std::uint8_t>(body >> 8),
                           static_cast<std::uint8_t>(body)});
    out.resize(out.size() + body, 0xCD);
  }
  return out;
}

Bytes concat(Bytes a, ByteSpan b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

RealityConfig reality_config() {
  RealityConfig c;
  c.server_name = "www.example.com";
  c.public_key = x25519_public_key(qn::test::generate_node_key());
  return c;
}

TEST(HandshakeFaults, RawAnswers) {
  struct Case {
    const char* name;
    Bytes reply;
    ScriptedServer::Then then;
    const char* want;
  };
  const Bytes hello = server_hello_record();
  Bytes sixty = {0x16, 0x03, 0x03, 0x00, 0x7A};
  sixty.resize(60, 0);
  const Case cases[] = {
      {"no response", {}, ScriptedServer::Then::Close, "reality handshake: no server response"},
      {"alert of 5 bytes",
       {0x15, 0x03, 0x03, 0x00, 0x02},
       ScriptedServer::Then::Close,
       "reality handshake: TLS Alert level=0 desc=0"},
      {"alert of 6 bytes",
       {0x15, 0x03, 0x03, 0x00, 0x02, 0x02},
       ScriptedServer::Then::Close,
       "reality handshake: TLS Alert level=2 desc=0"},
      {"application data first",
       {0x17, 0x03, 0x03, 0x00, 0x01, 0x00},
       ScriptedServer::Then::Close,
       "reality handshake: unexpected content type 23"},
      {"close after 60 bytes", sixty, ScriptedServer::Then::Close,
       "reality handshake: connection closed during handshake"},
      // Complete, so no more is waited for.
      {"handshake record without a ServerHello",
       {0x16, 0x03, 0x03, 0x00, 0x04, 0x0B, 0x00, 0x00, 0x00},
       ScriptedServer::Then::HoldOpen,
       "reality handshake: authentication failed"},
      {"undecryptable flight beyond 256 KiB", concat(hello, undecryptable_records(17, 16384)),
       ScriptedServer::Then::HoldOpen,
       "reality handshake: handshake exceeded 256 KB without ServerFinished"},
  };
  asio::io_context io;
  OsRandom random;
  SystemClock clock;
  const auto node_public = x25519_public_key(qn::test::generate_node_key());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.reply, c.then);
    const auto config = *VlessClientConfig::create(
        "127.0.0.1", server.port(), "5783a3e7-e373-51cd-8642-c83782b807c5", "", "www.example.com",
        qn::test::key_text(node_public), "", "chrome");
    auto stream =
        qn::test::run_task(io,
                           open_proxy_stream(test::connect_loopback(io, server.port()), config,
                                             Target{TargetAddr::parse("127.0.0.1"), 9},
                                             VlessCommand::Tcp, {}, random, clock),
                           std::chrono::seconds(5));
    ASSERT_TRUE(stream.has_value()) << "no result within 5 s";
    ASSERT_FALSE(stream->has_value());
    EXPECT_EQ(fmt::format("{:#}", stream->error()), c.want);
  }
}

// The limit is on more than 262,144 bytes: exactly that many still wait.
TEST(HandshakeFaults, TooLargeOnlyBeyondTheLimit) {
  OsRandom random;
  Bytes out;
  auto handshake = ClientHandshake::start(reality_config(), random, 0, out);
  ASSERT_TRUE(handshake.has_value());
  Bytes answer = concat(server_hello_record(), undecryptable_records(16, 16384));
  ASSERT_GT(answer.size(), kMaxHandshakeBytes);
  answer.resize(kMaxHandshakeBytes);  // the last record incomplete
  auto fed = handshake->feed(answer, out);
  ASSERT_TRUE(fed.has_value()) << fed.error().text();
  EXPECT_FALSE(*fed);
  const std::uint8_t one = 0xCD;
  fed = handshake->feed(ByteSpan(&one, 1), out);
  ASSERT_FALSE(fed.has_value());
  EXPECT_TRUE(fed.error().is<proto_error::TooLarge>()) << fed.error().debug();
}

}  // namespace
}  // namespace qn::proto
