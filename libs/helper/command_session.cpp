/*
 * Turns one client's command lines into tunnel operations and sends events back until the session
 * ends. Constructing a CommandSession already starts the event writer, the stats reporter and the
 * network watch; read_loop then feeds each decoded line to handle_command. The reporter, the watch
 * and the commands share one SharedHelperState. After read_loop, finish or abandon has to run,
 * because those two stop the tunnel. run_helper_session may race the loop against the parent
 * process, while run_service_client first takes the permit, greets the client and publishes the
 * session's record.
 */
#include "helper/command_session.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/generic/stream_protocol.hpp>
#include <asio/this_coro.hpp>
#include <utility>

#include "base/async/task.hpp"
#include "base/async/timeout.hpp"
#include "base/build_info.hpp"
#include "base/log.hpp"
#include "helper/event_channel.hpp"
#include "helper/line_codec.hpp"
#include "helper/line_reader.hpp"
#include "helper/log_targets.hpp"
#include "helper/parent_watch.hpp"

namespace qn::helper {

namespace {

constexpr std::string_view kSilence = "GUI stopped heart-beating";
constexpr std::string_view kServiceBusy = "another Quorvanet window is using the service";
constexpr std::string_view kNotOwner = "not-owner";

// One session's tasks, state and reader, from its start to its end steps.
class CommandSession {
 public:
  // Makes the channel here so that the private constructor can give its receiver to the writer and
  // its sender to the stats task and the commands.
  CommandSession(const asio::any_io_executor& executor, async::StreamReadHalf reader,
                 async::StreamWriteHalf writer, SessionOptions options)
      : CommandSession(executor, std::move(reader), std::move(writer), options,
                       EventQueue::channel(options.max_queued_event_bytes)) {}

  // Ends whatever of the session's tasks still runs when it goes another way.
  ~CommandSession() {
    // A destructor cannot co_await, so it neither joins these tasks nor stops the tunnel; finish
    // and abandon do both.
    writer_task_.abort();
    stats_task_.abort();
    watch_task_.abort();
  }
  CommandSession(const CommandSession&) = delete;
  CommandSession& operator=(const CommandSession&) = delete;

  const SessionOptions& options() const { return options_; }
  const std::shared_ptr<SharedHelperState>& state() const { return shared_; }

  // Until the end of stream, "shutdown", or why the session must end: a read
  // error, silence, or a client that leaves its events unread past the cap.
  asio::awaitable<std::optional<Error>> read_loop();
  // Tunnel down, tasks cancelled, and the events queued so far given their time
  // to reach the client.
  asio::awaitable<void> finish();
  // For a session dropped on the spot: nothing more is written, the tasks end and
  // the tunnel goes down.
  asio::awaitable<void> abandon();

 private:
  // Members initialise in the order they are declared, and this list depends on it: shared_ has to
  // exist before the two tasks that take it, and stats_task_ needs channel.first before commands_
  // moves it away. Keep the fields below in this order.
  CommandSession(const asio::any_io_executor& executor, async::StreamReadHalf reader,
                 async::StreamWriteHalf writer, SessionOptions options,
                 std::pair<EventSender, EventReceiver> channel)
      : options_(std::move(options)),
        writer_task_(
            async::spawn(executor, write_events(std::move(channel.second), std::move(writer)))),
        shared_(std::make_shared<SharedHelperState>()),
        stats_task_(async::spawn(executor, report_stats(shared_, channel.first))),
        watch_task_(async::spawn(executor, watch_network(shared_))),
        commands_(CommandContext{shared_, std::move(channel.first), options_.start_tunnel}),
        reader_(std::move(reader)),
        last_seen_(options_.clock->now()) {}

  asio::awaitable<std::optional<Error>> read_lines();
  asio::awaitable<void> on_line(const std::string& line, AfterCommand& after);

  SessionOptions options_;
  async::TaskHandle writer_task_;
  std::shared_ptr<SharedHelperState> shared_;
  async::TaskHandle stats_task_;
  async::TaskHandle watch_task_;
  // Holds the session's own sender until the end drops it.
  std::optional<CommandContext> commands_;
  LineReader reader_;
  // Starts at construction, so a client that never sends a line runs into the silence limit too.
  std::chrono::steady_clock::time_point last_seen_;
};

asio::awaitable<std::optional<Error>> CommandSession::read_loop() {
  using namespace asio::experimental::awaitable_operators;
  // Needs commands_ to be set, so read_loop cannot run again after finish or abandon has reset it.
  // A read error is a returned value, which `||` takes as completion like any other, and the side
  // that loses is cancelled.
  auto first = co_await (read_lines() || commands_->events.overflowed());
  if (first.index() == 1) {
    // Whole MiB, rounded down: a cap of 4194304 bytes reads as 4 MiB.
    co_return Error::io(IoKind::BrokenPipe,
                        fmt::format("the client left more than {} MiB of events unread",
                                    options_.max_queued_event_bytes / (1024 * 1024)));
  }
  co_return std::get<0>(std::move(first));
}

asio::awaitable<std::optional<Error>> CommandSession::read_lines() {
  for (;;) {
    NextLine next = co_await reader_.next_line(options_.line_wait);
    if (std::holds_alternative<NoLineYet>(next)) {
      // Checked only after a wait that brought no line, so with the defaults (2 s waits, 10 s
      // limit) the session ends at the first check past 10 s, up to about one wait late.
      if (options_.clock->now() - last_seen_ > options_.silence_limit) {
        co_return Error::io(IoKind::TimedOut, std::string(kSilence));
      }
      continue;
    }
    if (std::holds_alternative<StreamEnd>(next)) {
      // An end of stream gives no reason, just as a command that ends the session does, so callers
      // treat both as a normal end.
      co_return std::nullopt;
    }
    if (auto* failed = std::get_if<Error>(&next)) {
      co_return std::move(*failed);
    }
    // Any line is a sign of life, one that does not decode too.
    last_seen_ = options_.clock->now();
    AfterCommand after = AfterCommand::ReadOn;
    // last_seen_ was set before this, so a long command counts towards the silence. The next step
    // is still a read, so lines that arrived meanwhile are taken before silence is checked again.
    co_await on_line(std::get<std::string>(next), after);
    if (after == AfterCommand::EndSession) {
      co_return std::nullopt;
    }
  }
}

// `line` refers into the caller's `next`, which stays alive while this is awaited. A line that
// does not decode leaves `after` untouched at ReadOn: the client gets an error result and the
// session goes on.
asio::awaitable<void> CommandSession::on_line(const std::string& line, AfterCommand& after) {
  auto command = decode_command_line(line);
  if (!command) {
    // The first field names the command being answered; nothing was decoded, so "?" takes its
    // place.
    commands_->events.send(
        event::Result{"?", false, fmt::format("bad command: {}", command.error())});
    co_return;
  }
  after = co_await handle_command(*commands_, std::move(*command));
}

asio::awaitable<void> CommandSession::finish() {
  co_await stop_tunnel_blocking(*shared_);
  stats_task_.abort();
  watch_task_.abort();
  // Drops the session's own sender, after the stats task with the other one was aborted. The
  // writer can then drain the queue and end; with a sender left it would wait for more events and
  // use up the whole writer_grace.
  commands_.reset();
  // Running out of time here does not stop the writer, so the steps below have to end it.
  const auto written = co_await async::with_timeout(writer_task_.join(), options_.writer_grace);
  if (written) {
    co_return;
  }
  // A client that stopped reading keeps the writer in its write: shutting the
  // socket makes that write fail, and the abort ends a wait for further events.
  ::shutdown(reader_.native_handle(), SHUT_RDWR);
  // Both this and the shutdown are needed before the last join, which has no time limit of its
  // own. The shutdown goes through the reader's handle because the write half was moved into the
  // writer task.
  writer_task_.abort();
  co_await writer_task_.join();
}

asio::awaitable<void> CommandSession::abandon() {
  // Unlike in finish, the writer is aborted before the tunnel stops, so events from the stop do
  // not reach the client.
  writer_task_.abort();
  stats_task_.abort();
  watch_task_.abort();
  commands_.reset();
  co_await stop_tunnel_blocking(*shared_);
  // Waits for the aborted tasks, so none of them still runs when the caller destroys the session.
  // Pointers let the list refer to the handles themselves.
  for (const async::TaskHandle* task : {&writer_task_, &stats_task_, &watch_task_}) {
    co_await task->join();
  }
}

// Runs finish whatever ended the loop, an error included, and hands the reason on to the caller.
// The session is held by reference and must outlive this coroutine.
asio::awaitable<std::optional<Error>> serve(CommandSession& session) {
  auto reason = co_await session.read_loop();
  co_await session.finish();
  co_return reason;
}

// Keeps the session's record in the service's slot while the session runs.
class Published {
 public:
  Published(AdmittedClient& slot, const std::shared_ptr<SharedHelperState>& state)
      : slot_(slot), state_(state.get()) {
    slot_.publish(state);
  }
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;
  ~Published() { slot_.withdraw(state_); }

 private:
  AdmittedClient& slot_;
  // Serves only as an identity for withdraw to compare; it is never dereferenced and keeps nothing
  // alive.
  const SharedHelperState* state_;
};

// Gives the permit back when the client's session is over, however it ends.
class PermitHeld {
 public:
  // Expects a permit already acquired and does not take one itself; constructed without one, it
  // would release a permit nobody took.
  explicit PermitHeld(std::shared_ptr<async::AsyncSemaphore> permit) : permit_(std::move(permit)) {}
  PermitHeld(const PermitHeld&) = delete;
  PermitHeld& operator=(const PermitHeld&) = delete;
  ~PermitHeld() { permit_->release(1); }

 private:
  std::shared_ptr<async::AsyncSemaphore> permit_;
};

}  // namespace

void AdmittedClient::publish(const std::shared_ptr<SharedHelperState>& state) {
  const std::scoped_lock guard(lock_);
  state_ = state;
}

void AdmittedClient::withdraw(const SharedHelperState* state) {
  const std::scoped_lock guard(lock_);
  const auto held = state_.lock();
  // If another session has published since, `held` is a different record and stays. An expired
  // record locks to null, and clearing it loses nothing.
  if (!held || held.get() == state) {
    state_.reset();
  }
}

std::shared_ptr<SharedHelperState> AdmittedClient::current() const {
  const std::scoped_lock guard(lock_);
  // The caller gets a strong reference, so the record outlives a session that ends meanwhile; null
  // when no client is being served.
  return state_.lock();
}

asio::awaitable<HelperSessionEnd> run_helper_session(async::StreamReadHalf reader,
                                                     async::StreamWriteHalf writer,
                                                     std::optional<std::uint32_t> parent_pid,
                                                     SessionOptions options) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  CommandSession session(executor, std::move(reader), std::move(writer), std::move(options));
  // 0 names no process: no parent to watch.
  if (!parent_pid || *parent_pid == 0) {
    auto reason = co_await serve(session);
    co_return SessionEnded{std::move(reason)};
  }
  // Only the read loop races the parent watch. finish is awaited after the race, so a parent that
  // exits during the end steps no longer cancels them.
  auto first =
      co_await (session.read_loop() || watch_parent(*parent_pid, session.options().parent_poll));
  if (first.index() == 0) {
    co_await session.finish();
    co_return SessionEnded{std::get<0>(std::move(first))};
  }
  co_await session.abandon();
  co_return ParentGone{};
}

asio::awaitable<void> run_service_client(std::string client_label, async::StreamReadHalf reader,
                                         async::StreamWriteHalf writer, ServiceContext context,
                                         SessionOptions options) {
  // Does not wait for the permit: a second client is refused at once instead of queueing behind
  // the first.
  if (!context.client_permit->try_acquire(1)) {
    co_await send_hello_refusal(writer, kServiceBusy);
    co_return;
  }
  // From here each way out gives the permit back, a failed greeting included. The move leaves
  // client_permit empty, while admitted_client is still used below.
  const PermitHeld permit(std::move(context.client_permit));
  QN_INFO(service_log_target, "client connected ({})", client_label);
  const std::string hello = encode_event(event::Hello{
      "", protocol_version, static_cast<std::uint32_t>(::getpid()), std::string(program_version)});
  // Written directly, before the session exists: its constructor starts the stats and writer
  // tasks, whose events could otherwise go out ahead of the hello.
  const auto greeted = co_await writer.write_all(as_bytes(hello));
  if (!greeted) {
    co_return;
  }
  const auto executor = co_await asio::this_coro::executor;
  CommandSession session(executor, std::move(reader), std::move(writer), std::move(options));
  // Locals are destroyed in reverse order: the slot is emptied first, then the session goes, and
  // the permit is released last. The next client can therefore be admitted only after this one's
  // record has left the slot.
  const Published published(*context.admitted_client, session.state());
  const auto reason = co_await serve(session);
  // A normal end carries no reason and logs just the disconnect line.
  if (reason) {
    QN_WARN(service_log_target, "client session ended: {:#}", *reason);
  }
  QN_INFO(service_log_target, "client disconnected ({})", client_label);
}

asio::awaitable<void> send_hello_refusal(async::StreamWriteHalf& writer, std::string_view text) {
  const std::string line = encode_event(event::Result{"hello", false, std::string(text)});
  (void)co_await writer.write_all(as_bytes(line));
}

asio::awaitable<void> reply_not_owner(asio::local::stream_protocol::socket stream) {
  // The writer takes over the socket, so the connection closes when this coroutine's frame goes,
  // after the refusal was written or failed.
  async::StreamWriteHalf writer(asio::generic::stream_protocol::socket(std::move(stream)));
  co_await send_hello_refusal(writer, kNotOwner);
}

}  // namespace qn::helper
