/*
 * Runs the host recovery and logs its outcome: an error or a count of restored changes gives a
 * warning, an empty optional gives no log line.
 */
#include "helper/network_recovery.hpp"

#include "base/log.hpp"
#include "helper/log_targets.hpp"
#include "net/config.hpp"
#include "net/resolver_copy.hpp"

namespace qn::helper {

void restore_network_journal() {
  const auto restored = net::recover_host(net::NetConfig().state_dir, net::resolver_copy_path);
  if (!restored) {
    QN_WARN(log_target, "network recovery: {:#}", restored.error());
  } else if (*restored) {
    QN_WARN(log_target, "restored {} network change(s) left by a previous run", **restored);
  }
}

}  // namespace qn::helper
