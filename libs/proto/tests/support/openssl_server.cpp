/*
 * Starts an s_server process, learns its port from what it prints, and later reads back the TLS
 * secrets it logged. The kernel picks the port, so start() returns only once the ACCEPT line has
 * named it. The key log lives in a temporary directory that the returned object owns, which keeps
 * it readable for as long as the object exists.
 */
#include "openssl_server.hpp"

#include <fmt/format.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "base/text.hpp"
#include "hex.hpp"

namespace qn::proto::test {
namespace {

constexpr auto kStartDeadline = std::chrono::seconds(10);
constexpr const char* kKeyLogName = "keylog";

}  // namespace

Result<OpensslServer> OpensslServer::start(const CertificateFiles& files,
                                           std::vector<std::string> options) {
  auto dir = std::make_unique<qn::test::TempDir>();
  std::vector<std::string> argv = {"openssl",
                                   "s_server",
                                   "-tls1_3",
                                   "-accept",
                                   "127.0.0.1:0",
                                   "-naccept",
                                   "1",
                                   "-cert",
                                   files.certificate.string(),
                                   "-key",
                                   files.key.string(),
                                   "-keylogfile",
                                   (dir->path() / kKeyLogName).string()};
  argv.insert(argv.end(), options.begin(), options.end());
  auto process = QN_TRY(qn::test::Process::spawn(std::move(argv)));
  static const std::regex accept(R"(ACCEPT 127\.0\.0\.1:(\d+)\n)");
  std::uint16_t port = 0;
  process.read_until(
      [&](std::string_view out) {
        std::match_results<std::string_view::const_iterator> m;
        if (!std::regex_search(out.begin(), out.end(), m, accept)) {
          return false;
        }
        port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
        return true;
      },
      kStartDeadline);
  if (port == 0) {
    return io_other(fmt::format("s_server did not start: {}", process.output()));
  }
  return OpensslServer(std::move(dir), std::move(process), port);
}

bool OpensslServer::wait_output(std::string_view text, std::chrono::milliseconds timeout) {
  return process_.read_until(
      [&](std::string_view out) { return out.find(text) != std::string_view::npos; }, timeout);
}

// Only the end of the process counts here; its exit status is dropped.
bool OpensslServer::finish() { return process_.wait(kStartDeadline).has_value(); }

// The file is read afresh on each call, so the result holds what was logged up to now and is empty
// if there is no log yet. Lines with fewer than three fields are passed over, and a repeated label
// keeps its last secret.
std::map<std::string, Bytes> OpensslServer::key_log(ByteSpan client_random) const {
  // NSS key log lines: LABEL <client random> <secret>, both in hex.
  std::ifstream in(dir_->path() / kKeyLogName);
  const std::string random = to_hex(client_random);
  std::map<std::string, Bytes> secrets;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string label, line_random, secret;
    if (fields >> label >> line_random >> secret && to_lower(line_random) == random) {
      secrets[label] = hex(secret);
    }
  }
  return secrets;
}

}  // namespace qn::proto::test
