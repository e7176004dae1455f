// qn-dns-child: runs configure_dns once the way a session start does, then exits
// without rolling back (a crash, as far as the journal is concerned), for the DNS
// tests' automatic choice and their recovery by another process. It refuses to
// start unless /etc/resolv.conf is the test's own file and its network namespace
// is the test's, so it can never change the machine's own settings.

#include <fmt/format.h>
#include <net/if.h>
#include <sys/stat.h>

#include <asio/io_context.hpp>
#include <filesystem>
#include <string>

#include "base/ip_text.hpp"
#include "net/device.hpp"
#include "net/dns.hpp"
#include "net/journal.hpp"

namespace {

std::string dev_ino(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) {
    return "none";
  }
  return fmt::format("{}:{}", st.st_dev, st.st_ino);
}

std::string ns_link(const char* path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qn::net;
  if (argc < 6) {
    fmt::print(stderr,
               "usage: qn-dns-child RESOLV_DEV:INO NETNS_LINK STATE_DIR DNS_MODE PHYS|- "
               "[SERVER...]\n");
    return 2;
  }
  if (dev_ino("/etc/resolv.conf") != argv[1] || ns_link("/proc/self/ns/net") != argv[2]) {
    fmt::print(stderr, "not inside the test's namespaces: {} {}\n", dev_ino("/etc/resolv.conf"),
               ns_link("/proc/self/ns/net"));
    return 3;
  }
  NetConfig config;
  config.state_dir = argv[3];
  config.dns_mode = static_cast<std::uint8_t>(std::stoul(argv[4]));
  config.ipv6 = false;
  config.dns_servers.clear();
  for (int i = 6; i < argc; ++i) {
    config.dns_servers.push_back(*qn::parse_ip(argv[i]));
  }
  std::optional<std::uint32_t> phys;
  if (std::string(argv[5]) != "-") {
    phys = ::if_nametoindex(argv[5]);
  }
  asio::io_context io;
  auto tun = create_tun_device(io.get_executor(), config);
  if (!tun) {
    fmt::print(stderr, "{:#}\n", tun.error());
    return 1;
  }
  auto journal = Journal::create(config.state_dir);
  if (!journal) {
    fmt::print(stderr, "{:#}\n", journal.error());
    return 1;
  }
  auto configured = configure_dns(config, *journal, *tun, phys);
  fmt::print("{}\n", configured ? "ok" : fmt::format("{:#}", configured.error()));
  return 0;
}
