#pragma once

// A node dialer for peers without REALITY (Debian's v2ray, scripted nodes): a
// protected TCP connection to the config's server_ip and port, then the VLESS
// request in the clear. The reader strips the node's response header.

#include <atomic>

#include "engine/outbound.hpp"

namespace qn::engine::test {

class PlainVlessDialer final : public NodeDialerForTest {
 public:
  asio::awaitable<Result<OutboundStream>> dial(const Outbound& outbound,
                                               const proto::Target& target,
                                               proto::VlessCommand command,
                                               ByteSpan first_data) const override;

  int dials() const { return dials_.load(); }

 private:
  mutable std::atomic<int> dials_{0};
};

}  // namespace qn::engine::test
