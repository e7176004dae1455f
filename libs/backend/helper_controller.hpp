#pragma once

// The real controller: it owns no tunnel, it talks to the tunnel side (the
// installed service or a per-connection helper) over one link of helper-protocol
// lines.

#include <asio/any_io_executor.hpp>
#include <filesystem>
#include <memory>

#include "backend/helper_link.hpp"
#include "backend/tunnel_side.hpp"
#include "backend/vpn_controller.hpp"

namespace qn::backend {

class HelperVpnController final : public VpnController {
 public:
  // No I/O: the link is made by prepare(). The per-connection helper's socket and
  // token file go into `runtime_dir`.
  HelperVpnController(asio::any_io_executor executor, std::filesystem::path runtime_dir,
                      TunnelSideOptions options = {});

  // VpnController
  PrepareReceiver prepare() const override;
  void connect(engine::StartParams params) const override;
  void disconnect() const override;
  void update_routing(engine::RoutingSpec routing) const override;
  void set_adblock(AdblockList domains) const override;
  std::optional<PingReceiver> ping(std::vector<std::string> hosts) const override;
  EventReceiver subscribe() const override;
  void shutdown() const override;

 private:
  bool send(helper::HelperCommand command) const;

  asio::any_io_executor executor_;
  std::filesystem::path runtime_dir_;
  std::shared_ptr<const TunnelSideOptions> options_;
  ControllerSlots slots_;
};

}  // namespace qn::backend
