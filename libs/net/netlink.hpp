#pragma once

// One rtnetlink request at a time: build a message in the socket's buffer, send it
// with an acknowledgement requested, and wait for that acknowledgement. The
// kernel's refusal comes back as the OS error it names.

#include <linux/netlink.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/error.hpp"

struct mnl_socket;

namespace qn::net {

class NetlinkSocket {
 public:
  static Result<NetlinkSocket> open();
  NetlinkSocket(NetlinkSocket&&) noexcept = default;
  NetlinkSocket& operator=(NetlinkSocket&&) noexcept = default;
  ~NetlinkSocket();

  // A fresh message header of `type` with NLM_F_REQUEST | `flags` in the buffer,
  // valid until the next call.
  nlmsghdr* start(std::uint16_t type, std::uint16_t flags = 0);
  // Sends the message from start() with NLM_F_ACK and waits for the kernel's answer.
  Result<void> request(nlmsghdr* message);
  // Sends the message from start() as a dump request and hands every message of the
  // answer to `each`, until the kernel ends the dump.
  Result<void> dump(nlmsghdr* message, const std::function<void(const nlmsghdr&)>& each);

 private:
  struct Closer {
    void operator()(mnl_socket* s) const;
  };
  NetlinkSocket(std::unique_ptr<mnl_socket, Closer> socket, std::uint32_t port_id);

  std::unique_ptr<mnl_socket, Closer> socket_;
  std::uint32_t port_id_ = 0;
  std::uint32_t seq_ = 0;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace qn::net
