#include "helper/network_recovery.hpp"

#include "base/log.hpp"
#include "helper/log_targets.hpp"
#include "net/config.hpp"
#include "net/journal.hpp"
#include "net/session.hpp"

namespace qn::helper {

namespace {

Result<std::optional<std::size_t>> recover_under_lock() {
  const auto state_dir = net::NetConfig().state_dir;
  const auto lock = QN_TRY(net::StateLock::acquire(state_dir));
  return net::recover_journal(state_dir);
}

}  // namespace

void restore_network_journal() {
  const auto restored = recover_under_lock();
  if (!restored) {
    QN_WARN(log_target, "network recovery: {:#}", restored.error());
  } else if (*restored) {
    QN_WARN(log_target, "restored {} network change(s) left by a previous run", **restored);
  }
}

}  // namespace qn::helper
