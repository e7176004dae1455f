// Session::check_network: keeps the node host routes on the physical path while
// the network changes under a running session.

#include <algorithm>

#include "base/ip_text.hpp"
#include "base/log.hpp"
#include "net/session_state.hpp"

namespace qn::net {
namespace {

constexpr std::string_view kWatchdogTarget = "qn_net::session";
// A network still settling is not rebuilt on every round.
constexpr std::chrono::seconds kProbeHoldBack{15};

bool contains(std::span<const RouteSpec> specs, const RouteSpec& spec) {
  return std::find(specs.begin(), specs.end(), spec) != specs.end();
}

// Takes the routes off the physical path out of `installed`, leaving those through
// the TUN interface: the split routes stay whatever the physical network does.
std::vector<RouteSpec> take_physical(std::vector<RouteSpec>& installed, std::uint32_t tun_index) {
  std::vector<RouteSpec> physical;
  // The predicate also collects what it removes. std::erase_if applies it once to each element of
  // a vector, so no route is collected twice.
  std::erase_if(installed, [&](const RouteSpec& spec) {
    if (spec.if_index == tun_index) {
      return false;
    }
    physical.push_back(spec);
    return true;
  });
  return physical;
}

std::string debug_option(const std::optional<Egress>& egress) {
  return egress ? fmt::format("Some({})", debug_form(*egress)) : "None";
}

}  // namespace

// Runs one round and makes at most one kind of repair: a changed egress comes first, then vanished
// routes, then a failing probe. The result is true only when routes were put in place.
bool Session::check_network() {
  if (!s_->journal) {
    return false;
  }
  // The TUN interface is excluded, so the session's own interface is never taken for the physical
  // path.
  const std::optional<Egress> now = default_egress(s_->tun_index);
  // With no physical default there is nowhere to move the routes to, so they stay as they are
  // until a later round finds one.
  if (!now) {
    return false;
  }
  if (s_->egress != now) {
    return move_routes(*now);
  }
  if (auto missing = missing_routes(s_->watched); !missing.empty()) {
    return restore_vanished(*now, missing);
  }
  if (s_->last_repair) {
    // The cast drops fractions: 14.9 s counts as 14 and holds the probe back, while 15 s lets it
    // run. Only the probe waits; the two checks above run in each round.
    const auto since =
        std::chrono::duration_cast<std::chrono::seconds>(s_->clock->now() - *s_->last_repair);
    if (since < kProbeHoldBack) {
      return false;
    }
  }
  if (s_->path_probe(now->if_index, s_->node_addrs)) {
    return false;
  }
  return rebuild_routes(*now);
}

bool Session::restore_vanished(const Egress& now, std::span<const RouteSpec> missing) {
  // Set before the attempt, so a failed repair holds the probe back as well.
  s_->last_repair = s_->clock->now();
  QN_INFO(kWatchdogTarget,
          "{} physical route(s) vanished with the gateway unchanged ({}); putting them back",
          missing.size(), debug_form(now));
  bool added_some = false;
  if (auto added = install_routes(*s_->journal, missing)) {
    added_some = !added->empty();
    s_->installed.insert(s_->installed.end(), added->begin(), added->end());
  } else {
    QN_WARN(kWatchdogTarget, "restoring the node routes failed: {:#}", added.error());
  }
  // Asks again which routes are missing instead of relying on the install's result. A route that
  // can't be restored leaves `watched`; otherwise each later round would end here and never reach
  // the probe.
  const std::vector<RouteSpec> still = missing_routes(s_->watched);
  if (!still.empty()) {
    QN_WARN(kWatchdogTarget, "{} physical route(s) could not be restored; no longer watching them",
            still.size());
    std::erase_if(s_->watched, [&](const RouteSpec& spec) { return contains(still, spec); });
  }
  if (added_some) {
    repair_reset();
  }
  return added_some;
}

bool Session::rebuild_routes(const Egress& now) {
  QN_INFO(kWatchdogTarget,
          "the physical path fails a connect() probe with all routes present ({}); rebuilding them",
          debug_form(now));
  s_->last_repair = s_->clock->now();
  const std::vector<RouteSpec> watched = s_->watched;
  // A failed removal is only logged, so that one stale route doesn't keep the others from being
  // rebuilt.
  for (const auto& spec : watched) {
    if (auto removed = remove_route(spec); !removed) {
      QN_WARN(kWatchdogTarget, "stale route {}/{} not removed: {:#}", spec.dest, spec.prefix,
              removed.error());
    }
  }
  (void)take_physical(s_->installed, s_->tun_index);
  auto added = install_routes(*s_->journal, watched);
  // `watched` is unchanged on failure, so if the routes are still missing in the next round, they
  // are handled as vanished.
  if (!added) {
    QN_WARN(kWatchdogTarget, "rebuilding the node routes failed: {:#}", added.error());
    return false;
  }
  s_->installed.insert(s_->installed.end(), added->begin(), added->end());
  repair_reset();
  return true;
}

bool Session::move_routes(const Egress& now) {
  QN_INFO(kWatchdogTarget, "physical network changed ({} → {}); moving the node routes",
          debug_option(s_->egress), debug_form(now));
  // The routes to remove are the installed physical ones plus the watched ones not among them,
  // each listed once if both hold it.
  std::vector<RouteSpec> old = take_physical(s_->installed, s_->tun_index);
  for (const auto& spec : s_->watched) {
    if (!contains(old, spec)) {
      old.push_back(spec);
    }
  }
  for (const auto& spec : old) {
    if (auto removed = remove_route(spec); !removed) {
      QN_WARN(kWatchdogTarget, "old route {}/{} not removed: {:#}", spec.dest, spec.prefix,
              removed.error());
    }
  }
  std::vector<RouteSpec> specs;
  // One /32 host route per node address, through the new interface and gateway.
  for (const auto& a : s_->node_addrs) {
    specs.push_back({now.if_index, 32, now.gateway, a, false, false});
  }
  auto added = install_routes(*s_->journal, specs);
  // `egress` keeps its old value on failure, so the next round sees the change again and retries
  // the move.
  if (!added) {
    QN_WARN(kWatchdogTarget, "moving the node routes failed: {:#}", added.error());
    return false;
  }
  s_->installed.insert(s_->installed.end(), added->begin(), added->end());
  // Only routes that are really present get watched; one that is missing already would be reported
  // as vanished in the next round.
  const std::vector<RouteSpec> missing = missing_routes(specs);
  s_->watched.clear();
  std::copy_if(specs.begin(), specs.end(), std::back_inserter(s_->watched),
               [&](const RouteSpec& spec) { return !contains(missing, spec); });
  s_->egress = now;
  repair_reset();
  return true;
}

}  // namespace qn::net
