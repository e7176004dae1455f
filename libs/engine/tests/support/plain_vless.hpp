#pragma once

// A node dialer for peers without REALITY (Debian's v2ray, scripted nodes): a
// protected TCP connection to the config's server_ip and port, then the VLESS
// request in the clear. The reader strips the node's response header.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/outbound.hpp"

namespace qn::engine::test {

class PlainVlessDialer final : public NodeDialerForTest {
 public:
  asio::awaitable<Result<OutboundStream>> dial(const Outbound& outbound,
                                               const proto::Target& target,
                                               proto::VlessCommand command,
                                               ByteSpan first_data) const override;

  int dials() const;
  // Whether `n` dials have begun within `timeout`, for dials on another thread.
  bool wait_for_dials(int n, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable dialled_;
  mutable int dials_ = 0;  // guarded by lock_
};

}  // namespace qn::engine::test
