#pragma once

// The back end's own thread beside the GUI: an io_context on two workers that owns
// the API client, the usage record and the VPN controller. The GUI talks to it only
// through the handle: commands in, events out, one redraw request per event.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend/command_loop.hpp"
#include "backend/context.hpp"
#include "backend/messages.hpp"
#include "backend/options.hpp"
#include "base/async/queue.hpp"

namespace qn::backend {

class BackendHandle {
 public:
  struct End;
  using CommandSender = async::UnboundedQueue<BackendCommand>::Sender;
  using EventReceiver = async::UnboundedQueue<BackendEvent>::Receiver;

  BackendHandle(CommandSender commands, EventReceiver events, std::shared_ptr<End> end);
  BackendHandle(BackendHandle&&) noexcept = default;
  BackendHandle& operator=(BackendHandle&&) noexcept = default;
  ~BackendHandle();

  // Queues the command; once the back end has ended it is dropped without a word.
  void send(BackendCommand command) const;
  // The next event if one is queued; never waits.
  std::optional<BackendEvent> try_recv();
  // Closes the command channel, which starts the shut-down, and waits up to
  // `timeout` for the back-end thread's last act. True when it has ended; it
  // touches nothing of the caller's after that, so `main` may return.
  bool close_and_wait(std::chrono::milliseconds timeout);

 private:
  std::optional<CommandSender> commands_;
  EventReceiver events_;
  std::shared_ptr<End> end_;
};

// Starts the thread "backend". `redraw` is called from the back end's threads after
// every event. A thread that cannot be started ends the process through the
// terminate hook with "backend thread".
BackendHandle start_backend(Redraw redraw, std::optional<std::string> token, std::string language,
                            std::optional<std::string> device_id, BackendOptions options = {});

// For tests of the back end's users: a handle over channels the test holds, and
// the back end's last act, for the test to play when it wants `close_and_wait` to
// see an ended back end.
struct HandleForTest {
  BackendHandle handle;
  std::function<void()> mark_ended;
};
HandleForTest handle_over_channels_for_test(BackendHandle::CommandSender commands,
                                            BackendHandle::EventReceiver events);

}  // namespace qn::backend
