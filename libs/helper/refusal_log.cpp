/*
 * The first refusal of a uid is logged at once; later ones within a second are counted, and the
 * count goes out with that uid's next line.
 */
#include "helper/refusal_log.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "helper/log_targets.hpp"

namespace qn::helper {

namespace {

constexpr auto kInterval = std::chrono::seconds(1);

}  // namespace

void RefusalLog::refused(std::optional<std::uint32_t> peer, std::optional<std::uint32_t> owner) {
  const auto now = clock_->now();
  const auto [entry, first] = peers_.try_emplace(peer, PeerLog{now, 0});
  PeerLog& log = entry->second;
  // Counted refusals leave `logged` alone, so a steady loop still gets its line once a full second
  // has passed.
  if (!first && now - log.logged < kInterval) {
    ++log.unlogged;
    return;
  }
  const std::string more =
      log.unlogged == 0 ? std::string() : fmt::format(" ({} more refused)", log.unlogged);
  QN_WARN(service_log_target, "refused a client of uid {}: the service was installed for uid {}{}",
          debug_option(peer), debug_option(owner), more);
  log = PeerLog{now, 0};
}

}  // namespace qn::helper
