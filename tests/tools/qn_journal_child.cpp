// qn-journal-child: makes four journaled host changes the way a session does and
// then waits to be killed, for the journal's crash recovery test. Run it only
// inside namespaces of the test's own: it changes the routing table, rp_filter
// and /etc/resolv.conf of whatever namespaces it runs in.

#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "net/journal.hpp"
#include "net/routes.hpp"
#include "net/synced_file.hpp"

namespace {

constexpr const char* kRpFilter = "/proc/sys/net/ipv4/conf/all/rp_filter";
constexpr const char* kResolvConf = "/etc/resolv.conf";

int fail(const qn::Error& e) {
  fmt::print(stderr, "{:#}\n", e);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qn::net;
  if (argc != 3) {
    fmt::print(stderr, "usage: qn-journal-child STATE_DIR TUN_INDEX\n");
    return 2;
  }
  auto journal = Journal::create(argv[1]);
  if (!journal) {
    return fail(journal.error());
  }
  const auto tun = static_cast<std::uint32_t>(std::stoul(argv[2]));
  const RouteSpec split{tun, 1, std::nullopt, asio::ip::address_v4(), true, false};
  if (auto added = install_routes(*journal, {&split, 1}); !added) {
    return fail(added.error());
  }
  if (auto r = journal->record(undo::Sysctl{kRpFilter, "1"}); !r) {
    return fail(r.error());
  }
  if (!(std::ofstream(kRpFilter) << "2")) {
    fmt::print(stderr, "write {} failed\n", kRpFilter);
    return 1;
  }
  std::ostringstream old;
  old << std::ifstream(kResolvConf).rdbuf();
  if (auto r = journal->record(undo::File{kResolvConf, old.str()}); !r) {
    return fail(r.error());
  }
  if (auto r = write_file_synced(kResolvConf, qn::as_bytes("nameserver 10.8.0.1\n")); !r) {
    return fail(r.error());
  }
  if (auto r = journal->record(undo::Cmd{{"resolvectl", "revert", "qntun0"}}); !r) {
    return fail(r.error());
  }
  fmt::print("journaled\n");
  std::fflush(stdout);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}
