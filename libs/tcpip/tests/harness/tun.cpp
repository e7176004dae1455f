#include "tun.hpp"
// Before <linux/if.h>, which gives way to the <net/if.h> the device's header brings.
#include "net/device.hpp"
// The rest.

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace qn::tcpip::harness {

int open_tun(const std::string& name) {
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &ifr) < 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  // The product's queue, so that what the core's streams meet is what users meet.
  if (!qn::net::set_tun_queue_length(name)) {
    ::close(fd);
    errno = EIO;
    return -1;
  }
  return fd;
}

}  // namespace qn::tcpip::harness
