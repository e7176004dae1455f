/*
 * Exchanges rtnetlink messages with the kernel through libmnl, one request at a time. start lays a
 * header into the socket's own buffer, the caller completes the message, and either request sends
 * it and waits for the acknowledgement or dump sends it and passes each answer to a callback. A
 * running sequence number ties answers to their request.
 */
#include "net/netlink.hpp"

#include <libmnl/libmnl.h>
#include <sys/socket.h>

#include <cerrno>

namespace qn::net {

void NetlinkSocket::Closer::operator()(mnl_socket* s) const { mnl_socket_close(s); }

NetlinkSocket::NetlinkSocket(std::unique_ptr<mnl_socket, Closer> socket, std::uint32_t port_id)
    : socket_(std::move(socket)), port_id_(port_id), buffer_(MNL_SOCKET_BUFFER_SIZE) {}

NetlinkSocket::~NetlinkSocket() = default;

Result<NetlinkSocket> NetlinkSocket::open() {
  std::unique_ptr<mnl_socket, Closer> socket(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
  if (!socket) {
    return Error::last_os_error().context("open netlink socket");
  }
  // The kernel picks the port id during the bind, so it can be read only afterwards; answers are
  // later checked against it.
  if (mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
    return Error::last_os_error().context("bind netlink socket");
  }
  const std::uint32_t port_id = mnl_socket_get_portid(socket.get());
  return NetlinkSocket(std::move(socket), port_id);
}

// The message lives in buffer_, so starting another one overwrites it, and the pointer is of no
// use once request has received an answer.
nlmsghdr* NetlinkSocket::start(std::uint16_t type, std::uint16_t flags) {
  nlmsghdr* message = mnl_nlmsg_put_header(buffer_.data());
  message->nlmsg_type = type;
  message->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
  return message;
}

Result<void> NetlinkSocket::request(nlmsghdr* message) {
  message->nlmsg_flags |= NLM_F_ACK;
  message->nlmsg_seq = ++seq_;
  if (mnl_socket_sendto(socket_.get(), message, message->nlmsg_len) < 0) {
    return Error::last_os_error().context("send netlink request");
  }
  // Taken out before receiving: the answer lands in buffer_, over a message built by start.
  const std::uint32_t seq = message->nlmsg_seq;
  for (;;) {
    const ssize_t n = mnl_socket_recvfrom(socket_.get(), buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Error::last_os_error().context("receive netlink answer");
    }
    // The acknowledgement is an error message with code 0; mnl_cb_run turns a
    // non-zero code into -1 with errno set to it.
    const int r =
        mnl_cb_run(buffer_.data(), static_cast<std::size_t>(n), seq, port_id_, nullptr, nullptr);
    // The kernel's refusal is returned as the bare errno, without context, unlike the send and
    // receive failures.
    if (r < 0) {
      return Error::last_os_error();
    }
    if (r == MNL_CB_STOP) {
      return {};
    }
  }
}

namespace {

// `data` is the std::function given to dump. Returning MNL_CB_OK each time means the callback
// cannot end the dump early.
int dump_callback(const nlmsghdr* message, void* data) {
  (*static_cast<const std::function<void(const nlmsghdr&)>*>(data))(*message);
  return MNL_CB_OK;
}

}  // namespace

// `each` runs before dump returns, and its message points into a local buffer, so whatever it
// wants to keep must be copied.
Result<void> NetlinkSocket::dump(nlmsghdr* message,
                                 const std::function<void(const nlmsghdr&)>& each) {
  message->nlmsg_flags |= NLM_F_DUMP;
  message->nlmsg_seq = ++seq_;
  if (mnl_socket_sendto(socket_.get(), message, message->nlmsg_len) < 0) {
    return Error::last_os_error().context("send netlink request");
  }
  const std::uint32_t seq = message->nlmsg_seq;
  // The kernel sizes a dump's parts by the reader's buffer, up to 32 KiB; a smaller
  // buffer than the part truncates it.
  std::vector<std::uint8_t> answer(32768);
  // libmnl passes user data as a plain void*; dump_callback restores the const.
  void* data = const_cast<std::function<void(const nlmsghdr&)>*>(&each);
  for (;;) {
    const ssize_t n = mnl_socket_recvfrom(socket_.get(), answer.data(), answer.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Error::last_os_error().context("receive netlink answer");
    }
    // mnl_cb_run checks sequence and port id, stops at NLMSG_DONE and turns an
    // NLMSG_ERROR into -1 with errno set to its code.
    const int r =
        mnl_cb_run(answer.data(), static_cast<std::size_t>(n), seq, port_id_, dump_callback, data);
    // Earlier parts may already have gone to `each`, so on an error the caller may hold an
    // incomplete list.
    if (r < 0) {
      return Error::last_os_error();
    }
    if (r == MNL_CB_STOP) {
      return {};
    }
  }
}

}  // namespace qn::net
