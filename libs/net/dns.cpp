/*
 * Relaxes strict reverse-path filtering, then points the host's DNS at the session's servers,
 * either through resolvectl or by rewriting the resolver file. configure_dns drives both steps and
 * hands each change's undo entry to the Journal before making the change, so a failure halfway
 * still leaves rollback enough to work with. The journal's replay calls back into
 * is_resolv_conf_path to decide whether a saved file may be restored.
 */
#include "net/dns.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/file.hpp"
#include "base/ip_text.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "net/allowed_command.hpp"
#include "net/resolver_copy.hpp"
#include "net/synced_file.hpp"

namespace qn::net {
namespace {

constexpr std::string_view kDnsTarget = "qn_net::linux";
constexpr const char* kResolvConf = "/etc/resolv.conf";

// Without O_CREAT a missing file is an error rather than a new file; the old content goes at open,
// before the write.
Result<void> write_text(const std::string& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd) {
    return Error::last_os_error();
  }
  return write_all(fd.get(), text);
}

// A name that cannot climb out of /proc/sys/net/ipv4/conf/.
bool is_plain_interface_name(std::string_view name) {
  // The dot is a permitted character, so "." and ".." would pass the loop below and have to be
  // refused by name. A slash is not in the set, so the name stays a single path component.
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// The "all" file is listed in every case because the kernel applies the larger of "all" and the
// interface's own value: with "all" at 1 and the interface at 0, filtering is still strict. An
// index that no longer has a name yields "all" alone.
std::vector<std::string> rp_filter_files(std::optional<std::uint32_t> phys_index) {
  std::vector<std::string> files{"/proc/sys/net/ipv4/conf/all/rp_filter"};
  char name[IF_NAMESIZE] = {};
  if (phys_index && ::if_indextoname(*phys_index, name) != nullptr &&
      is_plain_interface_name(name)) {
    files.push_back(fmt::format("/proc/sys/net/ipv4/conf/{}/rp_filter", name));
  }
  return files;
}

// Strict filtering would drop replies that arrive on the physical interface for
// the TUN's address.
Result<void> relax_rp_filter(Journal& journal, std::optional<std::uint32_t> phys_index) {
  for (const std::string& path : rp_filter_files(phys_index)) {
    const auto current = read_text_file(path);
    // Only strict mode, read as "1\n" and trimmed, is touched. Off (0) and loose (2) already let
    // the replies in, and an unreadable file is skipped without an error.
    if (!current || trim_white_space(*current) != "1") {
      continue;
    }
    // Recorded before the write: if the process dies between the two, the undo writes 1 over 1 and
    // changes nothing.
    QN_TRY(journal.record(undo::Sysctl{path, "1"}));
    QN_TRY(write_text(path, "2").context("set {}", path));
    QN_INFO(kDnsTarget, "{}: strict → loose while connected", path);
  }
  return {};
}

// The link text names the namespace by type and inode, as in "net:[4026531840]", so equal texts
// mean the same namespace. The error_code overload does not throw for an unreadable link; the
// result is then empty.
std::string ns_link(const char* path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

bool has_stub_resolver_line(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline. npos + 1 wraps to 0, so without this case substr would
    // return the whole text again and the loop would not end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    const auto start = line.find_first_not_of(" \t\v\f\r");
    if (start != std::string_view::npos && line.substr(start).starts_with("nameserver") &&
        line.find("127.0.0.53") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// resolvectl only where it can work: in PID 1's network namespace, with the
// resolver file pointing at its stub and the service answering.
bool resolvectl_usable() {
  const std::string self = ns_link("/proc/self/ns/net");
  const std::string init = ns_link("/proc/1/ns/net");
  // Two unreadable links would both be empty and compare equal, so emptiness is tested first.
  if (self.empty() || init.empty() || self != init) {
    return false;
  }
  if (!has_stub_resolver_line(read_text_file(kResolvConf).value_or(std::string()))) {
    return false;
  }
  // The runner looks the program up first.
  const std::vector<std::string> status{"resolvectl", "status"};
  return run_allowed_command(status).has_value();
}

Result<void> dns_via_resolvectl(const NetConfig& config, Journal& journal,
                                const std::string& link) {
  // One revert clears all the per-link settings made below, so a single entry, saved before the
  // first of them, also covers a failure between the commands.
  QN_TRY(journal.record(undo::Cmd{{"resolvectl", "revert", link}}));
  std::vector<std::string> dns{"resolvectl", "dns", link};
  for (const auto& server : config.dns_servers) {
    dns.push_back(format_ip(server));
  }
  QN_TRY(run_allowed_command(dns));
  // "~." is a routing-only domain that matches every name, which steers lookups to this link's
  // servers.
  const std::vector<std::string> domain{"resolvectl", "domain", link, "~."};
  QN_TRY(run_allowed_command(domain));
  // Without these the link still answers its domain; older versions lack the first.
  const std::vector<std::string> default_route{"resolvectl", "default-route", link, "yes"};
  (void)run_allowed_command(default_route);
  // Drops answers cached from the previous servers. A failure is ignored, as the new settings
  // already hold.
  const std::vector<std::string> flush{"resolvectl", "flush-caches"};
  (void)run_allowed_command(flush);
  QN_INFO(kDnsTarget, "DNS via resolvectl on {}", link);
  return {};
}

Result<void> dns_via_resolv_conf(const NetConfig& config, Journal& journal) {
  // The link's target, so a symbolic /etc/resolv.conf keeps pointing where it did.
  char resolved[PATH_MAX];
  // When the path cannot be resolved the plain name is used, and the read below then reports why.
  const std::string target =
      ::realpath(kResolvConf, resolved) != nullptr ? std::string(resolved) : kResolvConf;
  std::string old = QN_TRY(read_text_file(target).context("read {}", target));
  const std::string generated = resolv_conf_text(config.dns_servers);
  std::optional<std::string> copy;
  // The copy is an extra: failing to keep it only warns, and the journal entry then carries no
  // copy path.
  if (config.resolver_copy) {
    // The journal alone would not outlive a reboot.
    const auto kept = keep_resolver_copy(*config.resolver_copy, {target, old, generated});
    if (kept) {
      copy = config.resolver_copy->string();
    } else {
      QN_WARN(kDnsTarget, "keep a copy of {}: {:#}", target, kept.error());
    }
  }
  // `old` is moved away here, so the copy above has to be made first. The entry must be saved
  // before the file is overwritten, because the old text is then gone from its place.
  QN_TRY(journal.record(undo::File{target, std::move(old), std::move(copy)}));
  QN_TRY(write_file_synced(target, as_bytes(generated)));
  QN_INFO(kDnsTarget, "DNS via {}", target);
  return {};
}

// A path's components as paths compare: repeated separators, "." and a trailing
// separator make no difference; ".." does.
std::vector<std::string_view> path_components(std::string_view path) {
  // The views point into the caller's string, which must outlive them. "/etc//./resolv.conf/"
  // gives "/", "etc" and "resolv.conf".
  std::vector<std::string_view> out;
  // The root counts as a component of its own, so "/etc" and the relative "etc" differ.
  if (path.starts_with('/')) {
    out.push_back("/");
  }
  while (!path.empty()) {
    const auto end = path.find('/');
    const std::string_view part = path.substr(0, end);
    path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
    if (!part.empty() && part != ".") {
      out.push_back(part);
    }
  }
  return out;
}

}  // namespace

// The filter is relaxed even when there are no servers to set.
Result<void> configure_dns(const NetConfig& config, Journal& journal, const TunDevice& tun,
                           std::optional<std::uint32_t> phys_index) {
  QN_TRY(relax_rp_filter(journal, phys_index));
  if (config.dns_servers.empty()) {
    return {};
  }
  // Mode 0 chooses by checking beforehand: once resolvectl is chosen, its failure is returned and
  // the file is not tried instead. Modes 1 and 2 force one way, and any other value leaves DNS as
  // it is.
  switch (config.dns_mode) {
    case 0:
      if (resolvectl_usable()) {
        return dns_via_resolvectl(config, journal, tun.name());
      }
      return dns_via_resolv_conf(config, journal);
    case 1:
      return dns_via_resolvectl(config, journal, tun.name());
    case 2:
      return dns_via_resolv_conf(config, journal);
    default:
      return {};
  }
}

std::string resolv_conf_text(std::span<const asio::ip::address> servers) {
  std::string text = "# Generated by Quorvanet; the previous file is restored on disconnect.\n";
  for (const auto& server : servers) {
    text += fmt::format("nameserver {}\n", format_ip(server));
  }
  return text;
}

bool is_resolv_conf_path(std::string_view path) {
  // The literal name is accepted before resolving, so it still matches when the link's target has
  // gone.
  if (path == kResolvConf) {
    return true;
  }
  char resolved[PATH_MAX];
  if (::realpath(kResolvConf, resolved) == nullptr) {
    return false;
  }
  // Compared with the target as it is now: if the link was repointed after the entry was
  // journaled, the earlier target no longer matches.
  return path_components(path) == path_components(resolved);
}

}  // namespace qn::net
