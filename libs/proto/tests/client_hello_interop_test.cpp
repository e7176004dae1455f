// Our ClientHello records against a real TLS 1.3 server, `openssl s_server`: it
// must answer each profile with a ServerHello we can parse, derive keys from and
// open the next record with, and its own decoding of the hello must show the
// profile's lists.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "proto/crypto/x25519.hpp"
#include "proto/reality.hpp"
#include "proto/tls/key_schedule.hpp"
#include "proto/tls/record.hpp"
#include "support/hello_parse.hpp"
#include "support/openssl_server.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::proto {
namespace {

using namespace std::chrono_literals;
using test::is_grease;

// This is one budget for a whole exchange, not for each read: exchange() turns it into a fixed end
// time, so bytes that trickle in do not extend the wait.
constexpr auto kDeadline = 10s;

// Expected lists for one profile, with the GREASE entries left out because their value depends on
// the random. Order and repeats count, since the test compares these vectors element by element.
struct ProfileLists {
  bool grease;  // a GREASE value leads ciphers, groups and versions
  std::vector<std::uint16_t> ciphers, groups, signature_algorithms;
};

// The lists are written out as literals, so a change in what the builder sends shows up as a
// mismatch. The caller must resolve Random to a concrete profile first; passed in as it is, Random
// would get the Chrome lists.
ProfileLists lists_of(Fingerprint fp) {
  // 0x0805 stands here twice in a row, and both copies must be in the hello, because the
  // comparison is element by element.
  const std::vector<std::uint16_t> apple_sigs = {0x0403, 0x0804, 0x0401, 0x0503, 0x0203, 0x0805,
                                                 0x0805, 0x0501, 0x0806, 0x0601, 0x0201};
  switch (fp) {
    case Fingerprint::Firefox:
      return {
          false,
          {0x1301, 0x1303, 0x1302, 0xC02B, 0xC02F, 0xCCA9, 0xCCA8, 0xC02C, 0xC030, 0xC00A, 0xC009,
           0xC013, 0xC014, 0x009C, 0x009D, 0x002F, 0x0035},
          {0x001D, 0x0017, 0x0018, 0x0019, 0x0100, 0x0101},
          {0x0403, 0x0503, 0x0603, 0x0804, 0x0805, 0x0806, 0x0401, 0x0501, 0x0601, 0x0203, 0x0201}};
    case Fingerprint::Safari:
      return {true,
              {0x1301, 0x1302, 0x1303, 0xC02C, 0xC02B, 0xCCA9, 0xC030, 0xC02F, 0xCCA8, 0xC00A,
               0xC009, 0xC014, 0xC013, 0x009D, 0x009C, 0x0035, 0x002F, 0xC008, 0xC012, 0x000A},
              {0x001D, 0x0017, 0x0018, 0x0019},
              apple_sigs};
    case Fingerprint::Ios:
      return {true,
              {0x1301, 0x1302, 0x1303, 0xC02C, 0xC02B, 0xCCA9, 0xC030, 0xC02F, 0xCCA8,
               0xC024, 0xC023, 0xC00A, 0xC009, 0xC028, 0xC027, 0xC014, 0xC013, 0x009D,
               0x009C, 0x003D, 0x003C, 0x0035, 0x002F, 0xC008, 0xC012, 0x000A},
              {0x001D, 0x0017, 0x0018, 0x0019},
              apple_sigs};
    // Chrome and Edge share the lists returned after the switch; they differ in their extensions,
    // which are checked elsewhere.
    case Fingerprint::Chrome:
    case Fingerprint::Edge:
    case Fingerprint::Random:
      break;
  }
  return {true,
          {0x1301, 0x1302, 0x1303, 0xC02B, 0xC02F, 0xC02C, 0xC030, 0xCCA9, 0xCCA8, 0xC013, 0xC014,
           0x009C, 0x009D, 0x002F, 0x0035},
          {0x001D, 0x0017, 0x0018},
          {0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601}};
}

// What s_server's -trace printed for the ClientHello it received.
struct TracedHello {
  // Values in the order the server printed them, GREASE included. extension_types holds an entry
  // for each extension, also for those whose contents are not collected.
  std::vector<std::uint16_t> ciphers, groups, signature_algorithms, extension_types;
};

// Walks the trace line by line and remembers which list it is in. A heading changes the section,
// and a value line counts only when both the section and the pattern fit. For example, "{0x13,
// 0x01}" under cipher_suites gives 0x13 << 8 | 0x01 = 0x1301.
TracedHello parse_trace(const std::string& trace) {
  TracedHello t;
  static const std::regex cipher(R"(\{0x([0-9A-Fa-f]{2}), 0x([0-9A-Fa-f]{2})\})");
  static const std::regex ext(R"(extension_type=.*\((\d+)\), length=)");
  // Groups are printed in decimal at the end of the line, so "secp256r1 (P-256) (23)" yields 23,
  // which is 0x0017. The anchor and the digits-only match keep "(P-256)" from being taken.
  static const std::regex group(R"(\((\d+)\)\s*$)");
  // Signature algorithms end in a hexadecimal code instead, so "(0x0403)" is read in base 16.
  static const std::regex sigalg(R"(\(0x([0-9A-Fa-f]{4})\)\s*$)");
  std::istringstream in(trace);
  std::string line;
  bool inside = false;
  // -1 means that no list is being collected. Neither negative value can clash with an extension
  // type, which is parsed from plain digits.
  int section = -1;  // -2 ciphers, else the extension type
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.find("ClientHello, Length=") != std::string::npos) {
      inside = true;
      continue;
    }
    if (!inside) {
      continue;
    }
    // The next record ends the hello. Reading on would mix the server's own cipher suite and
    // extensions into the lists. The test comes after the `inside` check, so a record header
    // printed ahead of the hello does not stop the loop.
    if (line.find("Sent Record") != std::string::npos ||
        line.find("Received Record") != std::string::npos) {
      break;
    }
    if (line.find("cipher_suites (len=") != std::string::npos) {
      section = -2;
    } else if (line.find("compression_methods") != std::string::npos) {
      section = -1;
    } else if (std::regex_search(line, m, ext)) {
      // Each extension starts its own section, so a NamedGroup line under key_share (51) is not
      // counted as a supported group: only sections 10 and 13 collect values.
      section = std::stoi(m[1]);
      t.extension_types.push_back(static_cast<std::uint16_t>(section));
    } else if (section == -2 && std::regex_search(line, m, cipher)) {
      t.ciphers.push_back(static_cast<std::uint16_t>(std::stoi(m[1], nullptr, 16) << 8 |
                                                     std::stoi(m[2], nullptr, 16)));
    } else if (section == 0x000A && std::regex_search(line, m, group)) {
      t.groups.push_back(static_cast<std::uint16_t>(std::stoi(m[1])));
    } else if (section == 0x000D && std::regex_search(line, m, sigalg)) {
      t.signature_algorithms.push_back(static_cast<std::uint16_t>(std::stoi(m[1], nullptr, 16)));
    }
  }
  return t;
}

// Complete records of `data` from its start.
std::vector<std::pair<std::size_t, std::size_t>> records_in(ByteSpan data) {
  std::vector<std::pair<std::size_t, std::size_t>> out;  // start, total length
  // `at` never passes data.size(), because a record is accepted only when it fits, so the unsigned
  // subtraction cannot wrap. The length field is bytes 3 and 4 of the header: 0x007A gives 5 + 122
  // = 127 bytes, and the next record starts there.
  for (std::size_t at = 0; data.size() - at >= kRecordHeaderLen;) {
    const std::size_t len = kRecordHeaderLen + load_be16(&data[at + 3]);
    // A record still arriving is left out rather than reported short. A caller polling a growing
    // buffer simply sees it on a later call.
    if (data.size() - at < len) {
      break;
    }
    out.emplace_back(at, len);
    at += len;
  }
  return out;
}

// Looks at the outer content type of complete records only, so a ChangeCipherSpec record is passed
// over and a half-received encrypted record does not count yet.
bool has_encrypted_record(ByteSpan data) {
  for (auto [at, len] : records_in(data)) {
    if (data[at] == kContentApplicationData) {
      return true;
    }
  }
  return false;
}

// One s_server process with its own trace file. The order of use is: construct, check that port()
// is not 0, run one exchange, then call finished_trace(). A constructor cannot return a failure
// and EXPECT does not stop the test, hence the port check.
class TlsServer {
 public:
  // `dir` must already hold cert.pem and key.pem. The shared counter gives each instance a new
  // trace name (trace-1, trace-2 and so on), so one run cannot read the trace of another.
  TlsServer(const std::filesystem::path& dir, const std::string& suite, bool p256_only)
      : trace_(dir / ("trace-" + std::to_string(++runs_))) {
    std::vector<std::string> options = {"-ciphersuites", suite, "-trace", "-msgfile", trace_};
    if (p256_only) {
      // With P-256 as its only group, the server cannot choose the x25519 share even though the
      // hello offers one.
      options.insert(options.end(), {"-groups", "P-256"});
    }
    auto server =
        test::OpensslServer::start({dir / "cert.pem", dir / "key.pem"}, std::move(options));
    // The message after << is evaluated only when the check fails, so error() is not read from a
    // server that did start.
    EXPECT_TRUE(server.has_value()) << fmt::format("{:#}", server.error());
    if (server) {
      server_.emplace(std::move(*server));
    }
  }

  std::uint16_t port() const { return server_ ? server_->port() : 0; }

  // The server serves one connection, then ends; its trace is complete then.
  std::string finished_trace() {
    EXPECT_TRUE(server_ && server_->finish()) << (server_ ? server_->process().output() : "");
    std::ifstream f(trace_);
    return {std::istreambuf_iterator<char>(f), {}};
  }

 private:
  static inline int runs_ = 0;
  std::filesystem::path trace_;
  std::optional<test::OpensslServer> server_;
};

// Sends `record` and reads until `enough` holds for what came back.
Bytes exchange(std::uint16_t port, ByteSpan record, bool (*enough)(ByteSpan)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Bytes got;
  // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
  // that would end the test process. A partial send counts as a failure too, since the server
  // would wait for the rest of the record.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::send(fd, record.data(), record.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(record.size())) {
    ADD_FAILURE() << "connect or send failed";
    ::close(fd);
    return got;
  }
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  // The predicate sees all bytes received so far, not just the last chunk, because a record may be
  // split over several reads. Timeout, error and end of stream only leave the loop: the caller
  // gets what arrived and must check it again.
  while (!enough(got)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The test on `left` must come first, because poll() takes a negative timeout as "wait for
    // ever".
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    std::uint8_t buf[16384];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      break;
    }
    got.insert(got.end(), buf, buf + n);
  }
  ::close(fd);
  return got;
}

// The directory and the certificate are made once and shared by the tests in this fixture; each
// test starts its own servers on them.
class ClientHelloInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp() writes the final name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/qn-hello-interop-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // -nodes leaves the key unencrypted, so the server can start without a passphrase. A P-256 key
    // signs with 0x0403, which each profile's signature list offers.
    const auto r = qn::test::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                                  "/CN=www.example.com", "-keyout", dir_ / "key.pem", "-out",
                                  dir_ / "cert.pem"});
    ASSERT_EQ(r.status, 0) << r.output;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // Gives the same hello for the same profile and r0, so a failure can be repeated. The x25519
  // share in the hello belongs to kSecret, which the test needs again to derive the shared secret.
  static RealityHello hello_for(Fingerprint fp, std::uint8_t r0) {
    RealityConfig config;
    config.server_name = "www.example.com";
    config.short_id = {0x01, 0x02};
    config.public_key = x25519_public_key(kNodeSecret);
    config.fingerprint = fp;
    HelloRandom random;
    for (std::size_t i = 0; i < random.size(); ++i) {
      // The cast keeps the low 8 bits: for r0 = 12 and i = 31 the sum is 372 + 403 = 775, stored
      // as 7.
      random[i] = static_cast<std::uint8_t>(r0 * 31 + i * 13);
    }
    // The formula would leave r0 * 31 in byte 0. The byte is set to r0 itself because it decides
    // which profile Random becomes.
    random[0] = r0;
    return reality_client_hello(config, random, kSecret, 1'700'000'000).value();
  }

  static inline std::filesystem::path dir_;
  static constexpr std::array<std::uint8_t, 32> kSecret = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  static constexpr std::array<std::uint8_t, 32> kNodeSecret = {9, 8, 7, 6, 5, 4, 3, 2, 1};
};

// Each pair of suite and profile gets a fresh server. The client side of the handshake is then
// carried up to the first encrypted record, which opens only if both ends agree on the hello's
// bytes, the shares and the suite.
TEST_F(ClientHelloInterop, EveryProfileGetsAServerHello) {
  struct Suite {
    const char* name;
    std::uint16_t number;
  };
  const Suite suites[] = {{"TLS_AES_128_GCM_SHA256", 0x1301}, {"TLS_AES_256_GCM_SHA384", 0x1302}};
  const Fingerprint profiles[] = {Fingerprint::Chrome, Fingerprint::Firefox, Fingerprint::Safari,
                                  Fingerprint::Ios,    Fingerprint::Edge,    Fingerprint::Random};
  std::uint8_t r0 = 0;
  for (const auto& suite : suites) {
    for (Fingerprint fp : profiles) {
      SCOPED_TRACE(testing::Message() << suite.name << " profile " << static_cast<int>(fp));
      // r0 runs from 1 to 12 over both loops. Random comes sixth in each round, so it gets 6 and
      // then 12.
      const RealityHello hello = hello_for(fp, ++r0);
      // The handshake message without its record header: the transcript hash and the hello parser
      // both work on this form.
      const ByteSpan message = ByteSpan(hello.record).subspan(kRecordHeaderLen);

      TlsServer server(dir_, suite.name, false);
      ASSERT_NE(server.port(), 0);
      // Waits for the ServerHello and one complete encrypted record behind it. `sh` is a view into
      // `got`, so the pointer difference gives its offset, and the search starts where it ends.
      // The offset is used only once find_server_hello() has succeeded.
      const Bytes reply = exchange(server.port(), hello.record, [](ByteSpan got) {
        const auto sh = server_hello_message(got);
        return find_server_hello(got) &&
               has_encrypted_record(got.subspan(sh.data() - got.data() + sh.size()));
      });
      const std::string trace = server.finished_trace();

      ASSERT_TRUE(find_server_hello(reply)) << trace;
      const auto info = parse_server_hello(reply);
      ASSERT_TRUE(info);
      EXPECT_EQ(info->cipher_suite, suite.number);

      // The server's flight opens under the keys derived from its share.
      const auto ks = KeySchedule::for_suite(info->cipher_suite).value();
      // The client half of the key agreement: our private key with the server's public share. The
      // server gets the same value from its own key and the share in our hello.
      const auto shared = x25519_shared(kSecret, info->server_share).value();
      // The transcript is the ClientHello followed by the ServerHello, with no record headers. A
      // single byte more, less or out of order gives other keys, and the record below would not
      // open.
      Bytes transcript(message.begin(), message.end());
      const ByteSpan sh = server_hello_message(reply);
      transcript.insert(transcript.end(), sh.begin(), sh.end());
      const auto keys = ks.handshake_keys(shared, transcript);
      auto server_key = AeadKey::create(keys.server_key).value();
      const auto records = records_in(reply);
      // Skips the ServerHello record and, if the server sends one, the ChangeCipherSpec record.
      const auto first = std::find_if(records.begin(), records.end(), [&](auto r) {
        return reply[r.first] == kContentApplicationData;
      });
      ASSERT_NE(first, records.end());
      const ByteSpan rec = ByteSpan(reply).subspan(first->first, first->second);
      Bytes plain(rec.size());
      // This is the first record under the server's handshake key, so its sequence number is 0.
      // The five header bytes are the associated data and must be passed exactly as received.
      const auto opened = open_record(server_key, rec.subspan(kRecordHeaderLen), keys.server_iv, 0,
                                      rec.first(kRecordHeaderLen), plain);
      ASSERT_TRUE(opened) << record_error_text(opened.error());
      EXPECT_EQ(opened->content_type, kContentHandshake);
      EXPECT_EQ(opened->content[0], 0x08);  // EncryptedExtensions

      // The server read the profile's lists and our extensions, in our order.
      const Fingerprint resolved =
          fp == Fingerprint::Random ? static_cast<Fingerprint>(hello.record[5 + 6] % 5) : fp;
      // Random is resolved from record byte 11, which is random[0]: 5 record header bytes, 4
      // handshake header bytes and 2 version bytes come before it. 6 % 5 = 1 selects Firefox, and
      // 12 % 5 = 2 selects Safari.
      const ProfileLists want = lists_of(resolved);
      const TracedHello seen = parse_trace(trace);
      auto strip = [&](std::vector<std::uint16_t> v) {
        if (want.grease) {
          EXPECT_TRUE(!v.empty() && is_grease(v.front()));
          v.erase(v.begin());
        }
        return v;
      };
      EXPECT_EQ(strip(seen.ciphers), want.ciphers);
      EXPECT_EQ(strip(seen.groups), want.groups);
      // This list is compared without strip(), since GREASE leads only the ciphers, groups and
      // versions.
      EXPECT_EQ(seen.signature_algorithms, want.signature_algorithms);
      // Compared in full with our own parser's reading of the same message, GREASE values and
      // padding included. This way a shuffled order needs no literal list here.
      EXPECT_EQ(seen.extension_types, test::parse_client_hello(message)->types());
    }
  }
}

// Firefox is used because its key_share carries a P-256 share next to the x25519 one, so a server
// limited to P-256 can answer at once.
TEST_F(ClientHelloInterop, P256AnswerIsNotTakenAsX25519) {
  const RealityHello hello = hello_for(Fingerprint::Firefox, 1);
  TlsServer server(dir_, "TLS_AES_128_GCM_SHA256", true);
  ASSERT_NE(server.port(), 0);
  // The ServerHello alone is enough here: without an x25519 share there are no keys to open a
  // later record with.
  const Bytes reply = exchange(server.port(), hello.record, find_server_hello);
  const std::string trace = server.finished_trace();
  ASSERT_TRUE(find_server_hello(reply)) << trace;
  const ByteSpan sh = server_hello_message(reply);
  ASSERT_FALSE(sh.empty());
  // The server took our P-256 share (group 23), so there is no x25519 share to use.
  EXPECT_NE(trace.find("NamedGroup: secp256r1 (P-256) (23)"), std::string::npos) << trace;
  // The two calls differ on purpose here: the ServerHello is present and complete, yet parsing
  // must fail rather than hand back a P-256 point as an x25519 share.
  EXPECT_FALSE(parse_server_hello(reply));
}

}  // namespace
}  // namespace qn::proto
