/*
 * Brings a VPN session up in one coroutine and owns it until it is taken down. Start-up first
 * recovers an earlier run and makes its checks, then creates the journal and the TUN device, sets
 * routes and DNS, and starts the packet stack; the state lock is held throughout and moves into
 * the session at the end. Once the journal exists, a failing step rolls it back and closes the mux
 * sessions before returning its error. The journal in the session's state doubles as the mark that
 * there is still something to stop.
 */
#include "net/session.hpp"

#include <fcntl.h>
#include <fmt/ranges.h>
#include <sys/file.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <cerrno>

#include "base/ip_text.hpp"
#include "base/log.hpp"
#include "engine/probe.hpp"
#include "net/device.hpp"
#include "net/dns.hpp"
#include "net/session_state.hpp"

namespace qn::net {
namespace {

using asio::ip::address_v4;

constexpr std::string_view kSessionTarget = "qn_net::session";

// The node's IPv4 addresses in resolver order, the one just before dropped when
// equal; a known address or an IPv4 literal is not resolved.
asio::awaitable<Result<std::vector<address_v4>>> resolve_node(
    const async::Resolver& resolver, const proto::VlessClientConfig& node) {
  if (node.server_ip && node.server_ip->is_v4()) {
    co_return std::vector<address_v4>{node.server_ip->to_v4()};
  }
  if (auto literal = parse_ipv4(node.server)) {
    co_return std::vector<address_v4>{*literal};
  }
  auto resolved = co_await resolver.resolve(node.server, node.port);
  const auto endpoints = QN_CO_TRY(std::move(resolved).context("resolve node {}", node.server));
  std::vector<address_v4> addrs;
  for (const auto& endpoint : endpoints) {
    if (!endpoint.address().is_v4()) {
      continue;
    }
    const address_v4 a = endpoint.address().to_v4();
    // A, A, B gives A, B, while A, B, A keeps all three.
    if (addrs.empty() || addrs.back() != a) {
      addrs.push_back(a);
    }
  }
  if (addrs.empty()) {
    co_return io_other(fmt::format("node {} has no IPv4 address", node.server));
  }
  co_return addrs;
}

// The rollback after a host change failed: the journal undone newest first, the
// mux sessions closed, the cause under the count of failed steps.
Error setup_failed(Journal& journal, engine::Engine& engine, Error cause) {
  const std::size_t failed = std::move(journal).rollback();
  engine.mux()->close_all();
  return std::move(cause).context("network setup failed (rolled back, {} undo step(s) failed)",
                                  failed);
}

// For a failure whose error is reported unchanged.
void undo_quietly(Journal& journal, engine::Engine& engine) {
  (void)std::move(journal).rollback();
  engine.mux()->close_all();
}

// Picks the routes that leave by the physical interface; the tunnel's own halves have prefix 1 and
// fall through.
bool is_physical(const RouteSpec& spec) {
  return spec.scoped || (spec.dest.is_v4() && spec.prefix == 32);
}

}  // namespace

Result<StateLock> StateLock::acquire(const std::filesystem::path& state_dir) {
  QN_TRY(ensure_state_dir(state_dir));
  const std::filesystem::path path = state_dir / "netstate.lock";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) {
    return Error::last_os_error().context("open state lock");
  }
  // LOCK_NB turns a lock held elsewhere into an immediate Busy error instead of a wait, and an
  // interrupting signal just repeats the call. The lock belongs to the open descriptor, so it
  // lasts as long as the StateLock that takes over `fd`, and the end of the process releases it.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return Error::typed(SessionError{SessionError::Busy{}});
    }
    if (errno != EINTR) {
      return Error::last_os_error().context("lock state dir");
    }
  }
  return StateLock(std::move(fd));
}

asio::awaitable<Result<Session>> start_tunnel_session(SessionConfig config) {
  const std::filesystem::path& dir = config.net.state_dir;
  StateLock lock = QN_CO_TRY(StateLock::acquire(dir));
  // Has to come before the split-route check: /1 routes left by an interrupted session would
  // otherwise be taken for another tunnel.
  const auto recovered = QN_CO_TRY(recover_journal(dir));
  if (recovered) {
    QN_WARN(kSessionTarget, "recovered {} network change(s) left by a previous session",
            *recovered);
  }
  if (const auto other = find_split_default_route()) {
    QN_WARN(kSessionTarget,
            "another tunnel (interface #{}) already routes 0.0.0.0/1 or 128.0.0.0/1; not starting",
            *other);
    co_return Error::typed(SessionError{SessionError::OtherVpn{*other}});
  }

  auto resolved = co_await resolve_node(*config.resolver, config.node);
  std::vector<address_v4> node_addrs = QN_CO_TRY(std::move(resolved));
  // A server_ip already set is kept, including an IPv6 one that resolve_node passed over.
  if (!config.node.server_ip) {
    config.node.server_ip = node_addrs.front();
  }
  std::vector<std::string> direct_extras{config.node.server};
  for (const auto& a : node_addrs) {
    direct_extras.push_back(a.to_string());
  }

  auto protector = std::make_shared<SocketProtector>(
      SocketProtector::Options{.clock = config.clock, .lookup = default_egress});
  auto engine = engine::Engine::create(
      config.node, engine::build_router(config.rules, direct_extras), protector);

  // The probe runs before this session's journal and TUN exist, so a failure has only the mux to
  // close.
  if (config.probe) {
    const ProbeTarget& p = *config.probe;
    const bool answered =
        co_await engine::probe_node(*engine->outbound(), p.host, p.port, p.path, p.timeout);
    if (!answered) {
      engine->mux()->close_all();
      co_return Error::typed(SessionError{SessionError::ProbeFailed{}});
    }
    QN_INFO(kSessionTarget, "node probe OK");
  }

  // How each node is reached now, before the tunnel exists.
  std::vector<NodeRoute> node_routes;
  for (const auto& a : node_addrs) {
    // Asked after the install, the answer for a node behind the default route could be the TUN
    // itself, and plan_routes would then skip that node.
    node_routes.push_back({a, route_get(a)});
  }

  Journal journal = QN_CO_TRY(Journal::create(dir, std::move(config.journal)));
  const auto executor = co_await asio::this_coro::executor;
  auto created = create_tun_device(executor, config.net);
  if (!created) {
    undo_quietly(journal, *engine);
    co_return std::move(created).error();
  }
  // Closed after any rollback below, so resolvectl's revert still finds its link.
  TunDevice tun = std::move(*created);
  const std::uint32_t tun_index = tun.index();
  protector->set_tun_index(tun_index);
  std::optional<Egress> egress = default_egress(tun_index);
  // Without a scoped default, is_physical below selects just the node /32 routes.
  const std::vector<RouteSpec> planned =
      plan_routes(tun_index, node_routes, tun.ipv6(), std::nullopt);
  std::vector<RouteSpec> physical;
  std::copy_if(planned.begin(), planned.end(), std::back_inserter(physical), is_physical);

  auto installed = install_routes(journal, planned);
  if (!installed) {
    co_return setup_failed(journal, *engine, std::move(installed).error());
  }
  const auto phys_index = protector->egress_index();
  auto dns = configure_dns(config.net, journal, tun,
                           phys_index ? std::optional(*phys_index) : std::nullopt);
  if (!dns) {
    co_return setup_failed(journal, *engine, std::move(dns).error());
  }
  // Optional node routes may have failed to install, so only those the kernel has now are watched.
  // With an unreadable table `missing` is empty and all of them are watched.
  const std::vector<RouteSpec> missing = missing_routes(physical);
  std::vector<RouteSpec> watched;
  std::copy_if(physical.begin(), physical.end(), std::back_inserter(watched),
               [&](const RouteSpec& s) {
                 return std::find(missing.begin(), missing.end(), s) == missing.end();
               });

  // Name and framing are read first because take_packet_fd consumes the device.
  const std::string tun_name = tun.name();
  const engine::TunFraming framing = tun.framing();
  auto stack = engine::TunStack::start(executor, engine, std::move(tun).take_packet_fd(), framing);
  if (!stack) {
    undo_quietly(journal, *engine);
    co_return std::move(stack).error();
  }
  // The node addresses follow the host name among the extras.
  QN_INFO(kSessionTarget, "VPN up on {} ({} → [{}])", tun_name, config.net.tun_ipv4.to_string(),
          fmt::join(direct_extras.begin() + 1, direct_extras.end(), ", "));

  // The locals move into the state together, lock and journal included, so from here on stopping
  // or destroying the Session does the rollback.
  auto state = std::make_unique<Session::State>(Session::State{
      .lock = std::move(lock),
      .protector = std::move(protector),
      .engine = std::move(engine),
      .net_config = std::move(config.net),
      .direct_extras = std::move(direct_extras),
      .node_addrs = std::move(node_addrs),
      .tun_index = tun_index,
      .journal = std::move(journal),
      .stack = std::nullopt,
      .installed = std::move(*installed),
      .watched = std::move(watched),
      .egress = std::move(egress),
      .last_repair = std::nullopt,
      .path_probe = std::move(config.path_probe),
      .clock = std::move(config.clock),
  });
  state->stack.emplace(std::move(*stack));
  co_return Session(std::move(state));
}

Session::Session(std::unique_ptr<State> state) : s_(std::move(state)) {}
Session::Session(Session&&) noexcept = default;

// Assigning over a running session stops it first, so its rollback happens before its state is
// dropped.
Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    if (s_ && s_->journal) {
      stop();
    }
    s_ = std::move(other.s_);
  }
  return *this;
}

Session::~Session() {
  // A moved-from session has no state and a stopped one no journal; both are left alone.
  if (s_ && s_->journal) {
    stop();
  }
}

// The stack goes first, so packet handling has ended before the journal is undone; a route that
// went with the interface counts as deleted in delete_route. A second call finds neither stack nor
// journal and returns 0. It must not be called on a moved-from session, whose state is null.
std::size_t Session::stop() {
  if (s_->stack) {
    s_->stack->stop();
    // Closes the TUN descriptor: the interface and its routes go.
    s_->stack.reset();
  }
  s_->engine->mux()->close_all();
  std::size_t failed = 0;
  if (s_->journal) {
    failed = std::move(*s_->journal).rollback();
    s_->journal.reset();
  }
  QN_INFO(kSessionTarget, "VPN down ({} undo step(s) failed)", failed);
  return failed;
}

const std::vector<std::string>& Session::direct_extras() const { return s_->direct_extras; }
const std::shared_ptr<engine::Engine>& Session::engine() const { return s_->engine; }
// Null once stop() has run.
const engine::TunStack* Session::stack() const { return s_->stack ? &*s_->stack : nullptr; }
const NetConfig& Session::net_config() const { return s_->net_config; }
const std::vector<asio::ip::address_v4>& Session::node_addrs() const { return s_->node_addrs; }

// Gives the protector the same TUN index again and closes the mux sessions; the journal, the stack
// and the recorded routes stay as they are.
void Session::repair_reset() {
  s_->protector->set_tun_index(s_->tun_index);
  s_->engine->mux()->close_all();
}

}  // namespace qn::net
