// Our handshake and record stream against `openssl s_server -tls1_3`, a TLS 1.3
// server that shares no code with ours: full handshakes whose secrets must match
// the server's key log, the REALITY certificate check against a certificate
// made for the test's own random and secret, the server's refusals, small
// records, the closing alert, and the flight arriving in pieces or with a stray
// record inside.

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/socket_base.hpp>
#include <string>

#include "base/clock.hpp"
#include "proto/tls/key_schedule.hpp"
#include "proto/vless/client.hpp"
#include "support/certificate_files.hpp"
#include "support/openssl_server.hpp"
#include "support/tls_client.hpp"
#include "tests/fixtures/node_uuid.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/fixtures/proxy_node/certificates.hpp"
#include "tests/fixtures/proxy_node/crypto.hpp"
#include "tests/fixtures/proxy_node/node.hpp"
#include "tests/fixtures/run_task.hpp"
#include "tests/fixtures/scripted_peers.hpp"

namespace qn::proto {
namespace {

using qn::test::run_task;
using test::OpensslServer;
using test::TlsSession;

constexpr const char* kServerName = "www.example.com";
using qn::test::kNodeUuid;

Bytes plain(const SecretBytes& s) { return Bytes(s.begin(), s.end()); }

class TlsServerInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto certs = qn::test::proxy_node::NodeCertificates::create();
    ASSERT_TRUE(certs.has_value()) << fmt::format("{:#}", certs.error());
    certs_ = new qn::test::proxy_node::NodeCertificates(std::move(*certs));
    dir_ = new qn::test::TempDir;
    auto files = test::write_certificate_files(dir_->path(), "ordinary", certs_->ordinary(),
                                               certs_->signing_key());
    ASSERT_TRUE(files.has_value()) << fmt::format("{:#}", files.error());
    ordinary_ = *files;
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete certs_;
  }

  // For a server that is no REALITY node: the certificate check set aside.
  static RealityConfig unverified(Fingerprint fp = Fingerprint::Chrome) {
    RealityConfig c;
    c.server_name = kServerName;
    c.public_key = qn::test::proxy_node::x25519_public(qn::test::generate_node_key());
    c.verify_certificate = false;
    c.fingerprint = fp;
    return c;
  }

  // The settings of the proxy connection, with the check on as in production.
  static VlessClientConfig client_config(std::uint16_t port,
                                         const std::array<std::uint8_t, 32>& node_public) {
    return *VlessClientConfig::create("127.0.0.1", port, kNodeUuid, "", kServerName,
                                      qn::test::key_text(node_public), "", "chrome");
  }

  std::optional<Result<TlsSession>> handshake(std::uint16_t port, RealityConfig config,
                                              std::size_t split_at = 0) {
    return run_task(io_, test::tls_handshake(test::connect_loopback(io_, port), std::move(config),
                                             random_, split_at));
  }

  std::optional<Result<ProxyStream>> open(
      std::uint16_t port, const VlessClientConfig& config, RandomSource& random,
      std::chrono::milliseconds deadline = qn::test::kTaskDeadline) {
    return run_task(io_,
                    open_proxy_stream(test::connect_loopback(io_, port), config,
                                      Target{TargetAddr::parse("127.0.0.1"), 9}, VlessCommand::Tcp,
                                      {}, random, clock_),
                    deadline);
  }

  // The server's text reaches the reader; ours shows in the server's output.
  void exchange_text(OpensslServer& server, TlsSession& s) {
    const std::string up = "ping from the client\n";
    auto sent = run_task(io_, s.writer.write_records(as_bytes(up)));
    ASSERT_TRUE(sent && *sent) << qn::test::failure_text(sent);
    EXPECT_TRUE(server.wait_output(up)) << server.process().output();
    const std::string down = "pong from the server\n";
    ASSERT_TRUE(server.process().write_input(as_bytes(down)));
    auto got = run_task(io_, test::read_data(s.reader, down.size()));
    ASSERT_TRUE(got && *got) << qn::test::failure_text(got);
    EXPECT_EQ(as_text(**got), down);
  }

  static inline qn::test::proxy_node::NodeCertificates* certs_ = nullptr;
  static inline qn::test::TempDir* dir_ = nullptr;
  static inline test::CertificateFiles ordinary_;
  asio::io_context io_;
  OsRandom random_;
  SystemClock clock_;
};

// Every profile with both suites; the keys we derived are those of the server's
// key log, and the two NewSessionTicket records s_server sends after our
// Finished reach the reader and are dropped before the data behind them.
TEST_F(TlsServerInterop, FullHandshakeForEveryProfileAndSuite) {
  struct Suite {
    const char* name;
    std::uint16_t number;
  };
  const Suite suites[] = {{"TLS_AES_128_GCM_SHA256", kTlsAes128GcmSha256},
                          {"TLS_AES_256_GCM_SHA384", kTlsAes256GcmSha384}};
  const Fingerprint profiles[] = {Fingerprint::Chrome, Fingerprint::Firefox, Fingerprint::Safari,
                                  Fingerprint::Ios,    Fingerprint::Edge,    Fingerprint::Random};
  for (const auto& suite : suites) {
    for (Fingerprint fp : profiles) {
      SCOPED_TRACE(testing::Message() << suite.name << " profile " << static_cast<int>(fp));
      auto server = OpensslServer::start(ordinary_, {"-ciphersuites", suite.name, "-msg"});
      ASSERT_TRUE(server.has_value()) << fmt::format("{:#}", server.error());
      auto session = handshake(server->port(), unverified(fp));
      ASSERT_TRUE(session && *session) << qn::test::failure_text(session);
      TlsSession& s = **session;
      ASSERT_NO_FATAL_FAILURE(exchange_text(*server, s));
      EXPECT_NE(server->process().output().find("NewSessionTicket"), std::string::npos);

      auto shut = run_task(io_, s.writer.shutdown());
      ASSERT_TRUE(shut && *shut) << qn::test::failure_text(shut);
      EXPECT_TRUE(server->finish()) << server->process().output();

      const auto log = server->key_log(test::client_random(s.client_hello));
      ASSERT_EQ(log.count("CLIENT_HANDSHAKE_TRAFFIC_SECRET"), 1u) << server->process().output();
      ASSERT_EQ(log.count("SERVER_HANDSHAKE_TRAFFIC_SECRET"), 1u);
      ASSERT_EQ(log.count("CLIENT_TRAFFIC_SECRET_0"), 1u);
      ASSERT_EQ(log.count("SERVER_TRAFFIC_SECRET_0"), 1u);
      const auto ks = KeySchedule::for_suite(suite.number).value();
      EXPECT_EQ(plain(s.handshake.client_traffic_secret),
                log.at("CLIENT_HANDSHAKE_TRAFFIC_SECRET"));
      const auto server_hs = traffic_keys(ks, log.at("SERVER_HANDSHAKE_TRAFFIC_SECRET"));
      EXPECT_EQ(server_hs.key, s.handshake.server_key);
      EXPECT_EQ(server_hs.iv, s.handshake.server_iv);
      const auto client_app = traffic_keys(ks, log.at("CLIENT_TRAFFIC_SECRET_0"));
      EXPECT_EQ(client_app.key, s.established.client_key);
      EXPECT_EQ(client_app.iv, s.established.client_iv);
      const auto server_app = traffic_keys(ks, log.at("SERVER_TRAFFIC_SECRET_0"));
      EXPECT_EQ(server_app.key, s.established.server_key);
      EXPECT_EQ(server_app.iv, s.established.server_iv);
    }
  }
}

// s_server serves a certificate made, as a REALITY node makes it, for the random
// and secret that the test hands the client; the check runs as in production.
TEST_F(TlsServerInterop, RealityCertificateCheck) {
  Bytes made_for(64);
  for (std::size_t i = 0; i < made_for.size(); ++i) {
    made_for[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  Bytes other = made_for;
  other[40] ^= 0x01;  // another X25519 secret, the same random

  // The node's side of the shared key: its private key and the client's share.
  const auto node_private = qn::test::generate_node_key();
  qn::test::proxy_node::Key32 random{}, client_secret{};
  std::copy(made_for.begin(), made_for.begin() + 32, random.begin());
  std::copy(made_for.begin() + 32, made_for.end(), client_secret.begin());
  const auto shared = qn::test::proxy_node::x25519(
      node_private, qn::test::proxy_node::x25519_public(client_secret));
  ASSERT_TRUE(shared.has_value());
  const auto auth_key =
      qn::test::proxy_node::hkdf_sha256(ByteSpan(random).first(20), *shared, "REALITY");
  auto files = test::write_certificate_files(dir_->path(), "reality", certs_->reality(auth_key),
                                             certs_->signing_key());
  ASSERT_TRUE(files.has_value()) << fmt::format("{:#}", files.error());

  struct Case {
    const char* name;
    Bytes pattern;
    std::string want;  // the error chain, or empty for success
  };
  const Case cases[] = {
      {"the secret it was made for", made_for, ""},
      {"another secret", other,
       "reality handshake: reality certificate verification failed (wrong public key, or not a "
       "Reality server)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = OpensslServer::start(*files, {});
    ASSERT_TRUE(server.has_value()) << fmt::format("{:#}", server.error());
    FixedRandom fixed(c.pattern);
    auto stream = open(
        server->port(),
        client_config(server->port(), qn::test::proxy_node::x25519_public(node_private)), fixed);
    ASSERT_TRUE(stream.has_value()) << "timed out";
    if (!c.want.empty()) {
      ASSERT_FALSE(stream->has_value());
      EXPECT_EQ(fmt::format("{:#}", stream->error()), c.want);
      continue;
    }
    ASSERT_TRUE(stream->has_value()) << fmt::format("{:#}", stream->error());
    const std::string down = "through the checked session\n";
    ASSERT_TRUE(server->process().write_input(as_bytes(down)));
    auto got = run_task(io_, (*stream)->reader.read());
    ASSERT_TRUE(got && *got) << qn::test::failure_text(got);
    EXPECT_EQ(as_text(**got), down);
  }
}

// What the server refuses ends the proxy connection at once with the reason.
TEST_F(TlsServerInterop, ServerRefusals) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* want;
  };
  const Case cases[] = {
      {"no common suite (CCM only)",
       {"-ciphersuites", "TLS_AES_128_CCM_SHA256"},
       "reality handshake: TLS Alert level=2 desc=40"},
      {"ChaCha20 chosen",
       {"-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"},
       "reality handshake: unsupported cipher suite 0x1303"},
      // HelloRetryRequest and change_cipher_spec, 99 bytes in all, for a group
      // offered without a share: no second ClientHello, and no wait for 100 bytes.
      {"HelloRetryRequest for P-384",
       {"-groups", "P-384"},
       "reality handshake: failed to parse ServerHello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = OpensslServer::start(ordinary_, c.options);
    ASSERT_TRUE(server.has_value()) << fmt::format("{:#}", server.error());
    auto stream = open(server->port(), client_config(server->port(), unverified().public_key),
                       random_, std::chrono::seconds(5));
    ASSERT_TRUE(stream.has_value()) << "no answer within 5 s";
    ASSERT_FALSE(stream->has_value());
    EXPECT_EQ(fmt::format("{:#}", stream->error()), c.want);
  }
}

// With 512-byte records, one socket read that holds many of them is one delivery.
TEST_F(TlsServerInterop, ManySmallRecordsInOneRead) {
  constexpr std::size_t kTotal = 16384;
  constexpr std::size_t kFragment = 512;
  auto server = OpensslServer::start(ordinary_, {"-max_send_frag", std::to_string(kFragment)});
  ASSERT_TRUE(server.has_value()) << fmt::format("{:#}", server.error());
  auto socket = test::connect_loopback(io_, server->port());
  // A second handle on the socket, to hold reads back until the bytes are in.
  asio::ip::tcp::socket watermark(io_, asio::ip::tcp::v4(), ::dup(socket.native_handle()));
  auto session = run_task(io_, test::tls_handshake(std::move(socket), unverified(), random_));
  ASSERT_TRUE(session && *session) << qn::test::failure_text(session);
  TlsSession& s = **session;
  // The tickets go first, with a line that shows they have been read.
  ASSERT_NO_FATAL_FAILURE(exchange_text(*server, s));

  // The reader is waiting before the server sends; the socket wakes it only
  // once 16,384 bytes are queued, that is some 31 records of 512 + 22 bytes.
  watermark.set_option(asio::socket_base::receive_low_watermark(static_cast<int>(kTotal)));
  auto first = std::make_shared<std::optional<ReadOutcome>>();
  asio::co_spawn(
      io_,
      [&s, first]() -> asio::awaitable<void> { first->emplace(co_await s.reader.poll_read()); },
      [](std::exception_ptr e) {
        if (e) {
          std::rethrow_exception(e);
        }
      });
  io_.restart();
  io_.poll();
  ASSERT_FALSE(first->has_value());
  std::string text(kTotal, '0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>('0' + i % 10);  // no s_server command letters
  }
  ASSERT_TRUE(server->process().write_input(as_bytes(text)));
  io_.run_for(qn::test::kTaskDeadline);
  ASSERT_TRUE(first->has_value()) << "timed out";
  auto* data = std::get_if<read_outcome::Data>(&**first);
  ASSERT_NE(data, nullptr) << "outcome " << (*first)->index();
  EXPECT_GE(data->bytes.size(), 30 * kFragment);
  watermark.set_option(asio::socket_base::receive_low_watermark(1));
  auto rest = run_task(io_, test::read_data(s.reader, kTotal - data->bytes.size()));
  ASSERT_TRUE(rest && *rest) << qn::test::failure_text(rest);
  Bytes all = data->bytes;
  all.insert(all.end(), (*rest)->begin(), (*rest)->end());
  EXPECT_EQ(as_text(all), text);
}

// s_server tells an orderly close_notify ("DONE") from a bare end of the TCP
// stream.
TEST_F(TlsServerInterop, ShutdownSendsCloseNotify) {
  struct Case {
    const char* name;
    bool close_notify;
    const char* server_says;
  };
  const Case cases[] = {{"close_notify", true, "DONE"},
                        {"direct copy: no alert", false, "unexpected eof while reading"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = OpensslServer::start(ordinary_, {});
    ASSERT_TRUE(server.has_value()) << fmt::format("{:#}", server.error());
    auto session = handshake(server->port(), unverified());
    ASSERT_TRUE(session && *session) << qn::test::failure_text(session);
    auto shut = run_task(io_, (*session)->writer.shutdown(c.close_notify));
    ASSERT_TRUE(shut && *shut) << qn::test::failure_text(shut);
    EXPECT_TRUE(server->wait_output(c.server_says)) << server->process().output();
  }
}

// The ServerHello in two pieces, 120 of its 127 bytes first: the handshake
// waits for the rest instead of failing authentication.
TEST_F(TlsServerInterop, ServerHelloInTwoPieces) {
  auto server = OpensslServer::start(ordinary_, {});
  ASSERT_TRUE(server.has_value()) << fmt::format("{:#}", server.error());
  auto session = handshake(server->port(), unverified(), 120);
  ASSERT_TRUE(session && *session) << qn::test::failure_text(session);
  ASSERT_NO_FATAL_FAILURE(exchange_text(*server, **session));
}

// A record that does not open, slipped into the server's flight, is skipped
// without taking a sequence number: the handshake and the data after it work.
TEST_F(TlsServerInterop, StrayRecordInsideTheFlight) {
  Bytes stray = {0x17, 0x03, 0x03, 0x00, 0x20};
  stray.resize(stray.size() + 0x20, 0xAB);
  struct Case {
    const char* name;
    std::size_t after_records;
  };
  const Case cases[] = {{"after the ServerHello", 1}, {"after EncryptedExtensions", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = OpensslServer::start(ordinary_, {});
    ASSERT_TRUE(server.has_value()) << fmt::format("{:#}", server.error());
    qn::test::InjectingRelay relay(server->port(), c.after_records, stray);
    auto session = handshake(relay.port(), unverified());
    ASSERT_TRUE(session && *session) << qn::test::failure_text(session);
    ASSERT_NO_FATAL_FAILURE(exchange_text(*server, **session));
  }
}

}  // namespace
}  // namespace qn::proto
