/*
 * Gets a working link to the tunnel side: it keeps a live one, or else tries the service, then
 * installing that service, then a helper launched for this connection. ensure_helper_task runs
 * prepare_link and sends on its outcome; prepare_link holds the link slot's mutex, tries the roads
 * in that order and puts the new link into the shared slots. A refusal by the service or a denied
 * authorisation ends the attempt instead of leading to the next road.
 */
#include "backend/tunnel_side.hpp"

#include <unistd.h>

#include "backend/token_file.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/async/timeout.hpp"
#include "base/log.hpp"

namespace qn::backend {

namespace {

using namespace service_probe;

PrepareError failed(std::string text) {
  return PrepareError{PrepareError::Failed{std::move(text)}};
}

// A link's two halves, as either road gives them.
struct LinkHalves {
  LinkHalves(LinkLineReader r, async::StreamWriteHalf w)
      : reader(std::move(r)), writer(std::move(w)) {}
  LinkLineReader reader;
  async::StreamWriteHalf writer;
};

using RoadOutcome = std::expected<LinkHalves, PrepareError>;

// Blocks until the installation ends, so install_road runs it on the blocking pool. An
// install_service set in the options replaces the elevated command.
std::expected<void, helper::ElevationError> install(const TunnelSideOptions& options) {
  if (options.install_service) {
    return options.install_service();
  }
  return helper::Elevation(options.elevation).run_elevated(helper::install_service_args());
}

// Installs or upgrades the service and greets it. None: go on to the helper road.
asio::awaitable<std::optional<RoadOutcome>> install_road(
    std::shared_ptr<const TunnelSideOptions> options, std::string address) {
  QN_INFO(vpn_log_target, "installing / upgrading the tunnel service");
  std::expected<void, helper::ElevationError> installed;
  // A named job: GCC 12 miscompiles a lambda temporary inside co_await.
  auto job = [options] { return install(*options); };
  // An exception from the job is turned into a Failed error, so it leads to the helper road just
  // like an installation that reports failure.
  try {
    installed = co_await async::run_blocking(std::move(job));
  } catch (const std::exception& e) {
    installed =
        std::unexpected(helper::ElevationError{helper::ElevationError::Failed{io_other(e.what())}});
  }
  if (!installed) {
    // A denial is final, because the helper road would need elevation as well.
    if (installed.error().denied()) {
      co_return RoadOutcome(std::unexpected(PrepareError{PrepareError::Denied{}}));
    }
    QN_WARN(vpn_log_target,
            "could not install the tunnel service ({}); using a per-connection helper",
            installed.error());
    co_return std::nullopt;
  }
  // A service just installed may not be listening yet, so silence means pause and try again, while
  // a refusal ends the loop at once. When the attempts run out, the empty result sends the caller
  // to the helper road.
  for (int attempt = 0; attempt < options->timings.install_attempts; ++attempt) {
    auto probe = co_await connect_service(address, options->timings);
    if (auto* connected = std::get_if<Connected>(&probe)) {
      co_return RoadOutcome(LinkHalves(std::move(connected->reader), std::move(connected->writer)));
    }
    if (auto* refused = std::get_if<Refused>(&probe)) {
      co_return RoadOutcome(std::unexpected(failed(std::move(refused->text))));
    }
    co_await async::sleep_for(options->timings.install_pause);
  }
  co_return std::nullopt;
}

// Only the path of the token file goes on the command line, since other processes may be able to
// read the arguments.
std::vector<std::string> helper_args(const helper::HelperListener& listener,
                                     const std::filesystem::path& token_path) {
  return {"--helper",          "--ipc",        helper::ipc_unix_address(listener), "--token-file",
          token_path.string(), "--parent-pid", std::to_string(::getpid())};
}

Result<ChildProcess> launch_helper(const TunnelSideOptions& options,
                                   std::vector<std::string> args) {
  // Without a configured program, this executable starts itself again in its --helper mode.
  auto program = options.helper_program ? Result<std::filesystem::path>(*options.helper_program)
                                        : helper::own_executable();
  if (!program) {
    return std::move(program.error());
  }
  return helper::Elevation(options.elevation).elevated_command(*program, args);
}

// Turns a wait that brought no link into an error; an empty value means the time ran out. It must
// not be called with an Accepted value, since std::get would throw. Status 127 gives Denied, while
// status 1 gives "tunnel helper exited early (status 1)".
PrepareError helper_wait_failure(std::optional<HelperAccept>& accepted) {
  if (!accepted) {
    return failed("timed out waiting for the tunnel helper");
  }
  if (auto* failure = std::get_if<helper_accept::Failed>(&*accepted)) {
    return failed(failure->error.full());
  }
  const int status = std::get<helper_accept::Exited>(*accepted).status;
  // pkexec's statuses for a refused or dismissed authorisation.
  if (status == 126 || status == 127) {
    return PrepareError{PrepareError::Denied{}};
  }
  return failed(fmt::format("tunnel helper exited early (status {})", status));
}

// Launches a per-connection helper and waits for its proven connection. The
// socket and the token file are gone when this returns, whatever the outcome.
asio::awaitable<RoadOutcome> helper_road(asio::any_io_executor executor,
                                         std::filesystem::path runtime_dir,
                                         std::shared_ptr<const TunnelSideOptions> options) {
  auto listener = helper::helper_listener(executor, runtime_dir);
  if (!listener) {
    co_return std::unexpected(failed(listener.error().full()));
  }
  // Placed right after the listener is known to exist, so each later return removes the socket
  // file.
  const RemoveOnDrop socket_file(listener->path);
  const std::string token = helper_token(*options->random);
  auto token_path = write_token_file(runtime_dir, token, *options->random);
  if (!token_path) {
    co_return std::unexpected(failed(token_path.error().full()));
  }
  // Has to live until the wait below is over, because the helper reads the token from this file
  // after it starts.
  const RemoveOnDrop token_file(*token_path);
  auto args = helper_args(*listener, *token_path);
  // Only fills the variable until the try block assigns it; if the launch throws, the function
  // returns from the catch, so this text is not reported.
  Result<ChildProcess> child = io_other("not started");
  // A named job: GCC 12 miscompiles a lambda temporary inside co_await.
  auto launch = [options, args = std::move(args)]() mutable {
    return launch_helper(*options, std::move(args));
  };
  try {
    child = co_await async::run_blocking(std::move(launch));
  } catch (const std::exception& e) {
    co_return std::unexpected(failed(e.what()));
  }
  if (!child) {
    co_return std::unexpected(failed(child.error().full()));
  }
  // The child is passed along so that an early exit can end the wait, not only a connection or the
  // timeout. The token is the same one that was written to the file.
  auto accepted = co_await accept_helper_link(*listener, token, *child, options->timings);
  // The helper is not waited for here; a child still running when its handle goes
  // is reaped in the background, so no connection leaves a zombie behind.
  if (accepted) {
    if (auto* link = std::get_if<helper_accept::Accepted>(&*accepted)) {
      co_return LinkHalves(std::move(link->reader), std::move(link->writer));
    }
  }
  co_return std::unexpected(helper_wait_failure(accepted));
}

// Steps of one preparation while the link slot is held.
asio::awaitable<PrepareOutcome> prepare_link(asio::any_io_executor executor,
                                             std::filesystem::path runtime_dir,
                                             const ControllerSlots& slots,
                                             std::shared_ptr<const TunnelSideOptions> options) {
  // Held across all the awaits below, so two requests cannot build two links. The second one waits
  // here, then finds the first one's link alive and returns at once.
  auto guard = co_await slots.link->mutex.lock();
  auto& current = slots.link->link;
  if (current && current->alive->load()) {
    co_return PrepareOutcome{};
  }
  // The dead record goes before anything is tried, so a failed attempt leaves the slot empty.
  current.reset();

  const std::string address = "unix:" + options->service_socket.string();
  // Empty means no road has given an answer yet; otherwise it holds either the link's halves or
  // the error that ends the attempt.
  std::optional<RoadOutcome> road;
  std::string road_name = "service";
  auto probe = co_await connect_service(address, options->timings);
  // Something answered and said no, so neither an installation nor a helper is tried.
  if (auto* refused = std::get_if<Refused>(&probe)) {
    co_return std::unexpected(failed(std::move(refused->text)));
  }
  if (auto* connected = std::get_if<Connected>(&probe)) {
    road.emplace(LinkHalves(std::move(connected->reader), std::move(connected->writer)));
  } else if (service_socket_path(*options)) {
    auto installed = co_await install_road(options, address);
    // An error counts as an answer here: Denied fills road and so keeps the helper below from
    // starting.
    if (installed) {
      road.emplace(std::move(*installed));
    }
  }
  if (!road) {
    road_name = "helper";
    auto launched = co_await helper_road(executor, runtime_dir, options);
    road.emplace(std::move(launched));
  }
  if (!*road) {
    co_return std::unexpected(std::move(road->error()));
  }

  QN_INFO(vpn_log_target, "tunnel {} connected", road_name);
  auto [sender, alive] =
      start_helper_link(executor, slots, std::move((*road)->reader), std::move((*road)->writer));
  {
    // The commands slot has its own lock, apart from the link mutex, and it is held just for this
    // assignment. The sender is copied because the record below takes the original.
    std::scoped_lock lock(slots.commands->lock);
    slots.commands->value = sender;
  }
  // The next call reads the alive flag stored here to decide whether the link can be kept.
  current.emplace(LinkRecord{std::move(sender), std::move(alive)});
  // Whatever was sent went over an earlier link, so the flag starts again at false for this one.
  slots.adblock_sent->store(false);
  co_return PrepareOutcome{};
}

}  // namespace

asio::awaitable<void> ensure_helper_task(asio::any_io_executor executor,
                                         std::filesystem::path runtime_dir, ControllerSlots slots,
                                         async::Oneshot<PrepareOutcome>::Sender outcome,
                                         std::shared_ptr<const TunnelSideOptions> options) {
  // The slot's lock is released inside prepare_link, before the outcome goes out.
  auto prepared =
      co_await prepare_link(std::move(executor), std::move(runtime_dir), slots, options);
  // Success and failure both go out here, and the move uses the sender up.
  std::move(outcome).send(std::move(prepared));
}

}  // namespace qn::backend
