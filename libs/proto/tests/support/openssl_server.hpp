#pragma once

// `openssl s_server -tls1_3` serving one connection on a free loopback port, as
// a TLS 1.3 peer that shares no code with ours. Its standard input stays open
// (at its end s_server would drop the connection): what the test writes there
// goes to the client, and what the client sends shows in its output.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "certificate_files.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::proto::test {

class OpensslServer {
 public:
  // `options` are further s_server options (-ciphersuites, -groups, -trace, ...).
  static Result<OpensslServer> start(const CertificateFiles& files,
                                     std::vector<std::string> options);

  std::uint16_t port() const { return port_; }
  qn::test::Process& process() { return process_; }
  // Waits until the output holds `text`.
  bool wait_output(std::string_view text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the server to end after its one connection; false at the deadline.
  bool finish();
  // The secrets it logged (-keylogfile) for the ClientHello with `client_random`,
  // by label (CLIENT_HANDSHAKE_TRAFFIC_SECRET, SERVER_TRAFFIC_SECRET_0, ...).
  std::map<std::string, Bytes> key_log(ByteSpan client_random) const;

 private:
  OpensslServer(std::unique_ptr<qn::test::TempDir> dir, qn::test::Process process,
                std::uint16_t port)
      : dir_(std::move(dir)), process_(std::move(process)), port_(port) {}

  std::unique_ptr<qn::test::TempDir> dir_;  // the key log
  qn::test::Process process_;
  std::uint16_t port_;
};

}  // namespace qn::proto::test
