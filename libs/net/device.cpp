/*
 * Creates the TUN interface and hands it over as a packet device. The descriptor comes first, then
 * the name the kernel settled on, then the index that the netlink requests need; queue length,
 * offloads, addresses, MTU and the up flag follow. The interface is not persistent, so it lives as
 * long as its descriptor: an error on the way closes the descriptor, and the kernel drops the
 * interface with its addresses. Missing IPv6 and refused offloads are tolerated and recorded in
 * the result, while other failures end the creation.
 */
#include "net/device.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/log.hpp"
#include "net/netlink.hpp"

namespace qn::net {
namespace {

constexpr const char* kDeviceTarget = "qn_net::device";
constexpr const char* kCreateContext = "create TUN device (administrator rights required)";
// Checksums left to us and TCPv4 segmentation. No TSO6: IPv6 never enters the core.
constexpr unsigned long kTunOffloads = TUN_F_CSUM | TUN_F_TSO4;

Result<UniqueFd> open_tun(const std::string& name) {
  // IFNAMSIZ is 16 and counts the terminating zero, so 15 bytes is the longest name. The zeroed
  // ifreq below then supplies the terminator that memcpy does not copy.
  if (name.size() >= IFNAMSIZ) {
    return Error::io(IoKind::InvalidInput, fmt::format("interface name {} is too long", name));
  }
  UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
  if (!fd) {
    return Error::last_os_error().context("open /dev/net/tun");
  }
  ifreq ifr{};
  // A virtio-net header before each packet: see device.hpp.
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  if (::ioctl(fd.get(), TUNSETIFF, &ifr) < 0) {
    return Error::last_os_error().context("TUNSETIFF {}", name);
  }
  // The kernel and the engine must agree on this length, or each packet would be taken to start at
  // the wrong byte.
  int header = static_cast<int>(engine::kVnetHeaderLength);
  if (::ioctl(fd.get(), TUNSETVNETHDRSZ, &header) < 0) {
    return Error::last_os_error().context("TUNSETVNETHDRSZ {}", header);
  }
  return fd;
}

// Asks the descriptor itself, since the kernel may choose the final name: a requested "qntun%d"
// can come back as "qntun0".
Result<std::string> tun_name(int fd) {
  ifreq ifr{};
  if (::ioctl(fd, TUNGETIFF, &ifr) < 0) {
    return Error::last_os_error();
  }
  return std::string(ifr.ifr_name, strnlen(ifr.ifr_name, IFNAMSIZ));
}

Result<std::uint32_t> interface_index(const std::string& name) {
  const unsigned index = ::if_nametoindex(name.c_str());
  if (index == 0) {
    return Error::last_os_error();
  }
  return index;
}

// `address` points to the raw bytes in network order, 4 for AF_INET and 16 for AF_INET6.
// NLM_F_EXCL makes an address that is already on the interface an error instead of a silent
// success.
Result<void> add_address(NetlinkSocket& nl, std::uint32_t index, int family, const void* address,
                         std::uint8_t prefix) {
  nlmsghdr* m = nl.start(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
  auto* ifa = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(m, sizeof(ifaddrmsg)));
  ifa->ifa_family = static_cast<std::uint8_t>(family);
  ifa->ifa_prefixlen = prefix;
  ifa->ifa_scope = RT_SCOPE_UNIVERSE;
  ifa->ifa_index = index;
  const std::size_t len = family == AF_INET6 ? 16 : 4;
  // Both attributes carry the same value because the link has no separate peer address; for IPv4,
  // a different IFA_ADDRESS would name the far end.
  mnl_attr_put(m, IFA_LOCAL, len, address);
  mnl_attr_put(m, IFA_ADDRESS, len, address);
  if (family == AF_INET6) {
    // Usable at once: nothing else on a TUN link can hold the address.
    mnl_attr_put_u32(m, IFA_FLAGS, IFA_F_NODAD);
  }
  return nl.request(m);
}

Result<void> set_mtu_and_up(NetlinkSocket& nl, std::uint32_t index, std::uint16_t mtu) {
  nlmsghdr* m = nl.start(RTM_NEWLINK);
  auto* ifi = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(m, sizeof(ifinfomsg)));
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = static_cast<int>(index);
  ifi->ifi_flags = IFF_UP;
  // The change mask limits the request to the up flag, so the interface's other flags stay as they
  // are.
  ifi->ifi_change = IFF_UP;
  mnl_attr_put_u32(m, IFLA_MTU, mtu);
  return nl.request(m).context("set mtu {} and up", mtu);
}

// Why the host cannot give `name` an IPv6 address, or nothing when it can.
std::optional<Error> ipv6_missing(const std::string& name) {
  std::error_code ec;
  if (!std::filesystem::exists("/proc/sys/net/ipv6", ec)) {
    return Error::io(IoKind::NotFound, "no /proc/sys/net/ipv6");
  }
  const std::string path = fmt::format("/proc/sys/net/ipv6/conf/{}/disable_ipv6", name);
  std::ifstream in(path);
  int disabled = 0;
  // Only a value that was read and is not zero counts as off. A file that cannot be opened or
  // parsed leaves the decision to the attempt to add the address.
  if (in >> disabled && disabled != 0) {
    return io_other(fmt::format("{} is set", path));
  }
  return std::nullopt;
}

// Adds kTunIpv6 unless the host has IPv6 off: then false, after a warning.
Result<bool> add_ipv6(NetlinkSocket& nl, const std::string& name, std::uint32_t index) {
  std::optional<Error> missing = ipv6_missing(name);
  if (!missing) {
    in6_addr address{};
    ::inet_pton(AF_INET6, kTunIpv6, &address);
    auto added = add_address(nl, index, AF_INET6, &address, 128);
    if (added) {
      return true;
    }
    // An error without an OS code becomes 0 and so counts as fatal. EACCES and EAFNOSUPPORT are
    // taken as IPv6 being off, which covers a host where the look at /proc found nothing.
    const int code = added.error().io_error() ? added.error().io_error()->os_code : 0;
    if (code != EACCES && code != EAFNOSUPPORT) {
      return std::move(added.error()).context("add address {}/128", kTunIpv6);
    }
    missing = std::move(added.error()).context("add address {}/128", kTunIpv6);
  }
  QN_WARN(kDeviceTarget, "IPv6 unavailable on {}, going on IPv4-only: {:#}", name, *missing);
  return false;
}

// Carries the descriptor out of the setup together with what the host turned out to support, which
// may be less than the configuration asked for.
struct Built {
  UniqueFd fd;
  bool ipv6 = false;
  engine::TunFraming framing = engine::TunFraming::VnetHeader;
};

// Does all the blocking setup while this function still owns the descriptor. The netlink socket is
// needed only for the address and link requests and closes on return.
Result<Built> build(const NetConfig& config) {
  UniqueFd fd = QN_TRY(open_tun(config.tun_name));
  // The name the kernel gave; the addresses go by index.
  const std::string name = QN_TRY(tun_name(fd.get()).context("TUNGETIFF"));
  const std::uint32_t index = QN_TRY(interface_index(name).context("index of {}", name));
  QN_TRY(set_tun_queue_length(name));
  const engine::TunFraming framing = request_tun_offloads(fd.get(), name, kTunOffloads);
  auto nl = QN_TRY(NetlinkSocket::open());
  const auto v4 = config.tun_ipv4.to_bytes();
  QN_TRY(add_address(nl, index, AF_INET, v4.data(), 32)
             .context("add address {}/32", config.tun_ipv4.to_string()));
  QN_TRY(set_mtu_and_up(nl, index, config.mtu));
  // Stays false both when the configuration turns IPv6 off and when the host lacks it, so the
  // caller sees only whether the address is there.
  bool ipv6 = false;
  if (config.ipv6) {
    ipv6 = QN_TRY(add_ipv6(nl, name, index));
  }
  return Built{std::move(fd), ipv6, framing};
}

}  // namespace

engine::TunFraming request_tun_offloads(int fd, const std::string& name, unsigned long offloads) {
  if (::ioctl(fd, TUNSETOFFLOAD, offloads) < 0) {
    QN_WARN(kDeviceTarget,
            "{} refused checksum and segmentation offload, going on with whole packets: {}", name,
            Error::last_os_error());
    // Packets still carry the header in this case, because TUNSETIFF already switched it on; only
    // the offloads are missing.
    return engine::TunFraming::VnetHeader;
  }
  return engine::TunFraming::Offload;
}

Result<void> set_tun_queue_length(const std::string& name) {
  if (name.size() >= IFNAMSIZ) {
    return Error::io(IoKind::InvalidInput, fmt::format("interface name {} is too long", name));
  }
  // Never connected or bound: the ioctl finds the interface by name and just needs a socket to be
  // issued on.
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) {
    return Error::last_os_error().context("socket for SIOCSIFTXQLEN");
  }
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  ifr.ifr_qlen = static_cast<int>(kTunTxQueueLength);
  if (::ioctl(socket.get(), SIOCSIFTXQLEN, &ifr) < 0) {
    return Error::last_os_error().context("SIOCSIFTXQLEN {} {}", name, kTunTxQueueLength);
  }
  return {};
}

Result<TunDevice> create_tun_device(const asio::any_io_executor& executor,
                                    const NetConfig& config) {
  Built built = QN_TRY(build(config).context(kCreateContext));
  // Read back before the descriptor moves into the reactor, so that a failure
  // still closes it here.
  const int raw = built.fd.get();
  std::string name = QN_TRY(tun_name(raw).context("TUN name"));
  const std::uint32_t index = QN_TRY(interface_index(name).context("TUN interface index"));
  // Ownership of the descriptor passes to the reactor here, so `raw` must not be used as if it
  // were still held by `built`.
  auto fd = QN_TRY(async::PacketFd::open(executor, std::move(built.fd)).context(kCreateContext));
  QN_INFO(kDeviceTarget, "TUN {} (#{}) up: {}/32, mtu {}", name, index, config.tun_ipv4.to_string(),
          config.mtu);
  return TunDevice(std::move(fd), std::move(name), index, built.ipv6, built.framing);
}

}  // namespace qn::net
