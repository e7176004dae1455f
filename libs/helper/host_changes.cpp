/*
 * Counts the changes to the host under way in the process and lets a coroutine wait for none to be
 * left. begin_host_change raises a process-wide count, and the last copy of its handle lowers it
 * and notifies; host_changes_done alternates between reading the count and waiting for that
 * notice.
 */
#include "helper/host_changes.hpp"

#include <cstddef>
#include <mutex>

#include "base/async/notify.hpp"
#include "base/async/timeout.hpp"
#include "base/log.hpp"
#include "helper/log_targets.hpp"

namespace qn::helper {

namespace {

constexpr auto kExitLimit = std::chrono::seconds(10);

struct InFlight {
  std::mutex lock;
  std::size_t count = 0;  // guarded by lock
  async::Notify ended;

  std::size_t now() {
    const std::scoped_lock guard(lock);
    return count;
  }
};

// Never destroyed: a pool thread may release its change after main returns.
InFlight& in_flight() {
  static auto* changes = new InFlight;
  return *changes;
}

}  // namespace

HostChange begin_host_change() {
  InFlight& changes = in_flight();
  {
    const std::scoped_lock guard(changes.lock);
    ++changes.count;
  }
  // The handle owns no memory of its own: the deleter is what ends the change. shared_ptr also
  // runs it when its control block cannot be allocated, so the count stays balanced.
  return HostChange(&changes, [](InFlight* ending) {
    {
      const std::scoped_lock guard(ending->lock);
      --ending->count;
    }
    ending->ended.notify();
  });
}

asio::awaitable<bool> host_changes_done(std::chrono::steady_clock::duration limit) {
  InFlight& changes = in_flight();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Taken before the count is read, so that a change ending between the check and the wait is
    // not missed.
    const auto seen = changes.ended.epoch();
    if (changes.now() == 0) {
      co_return true;
    }
    const bool ended = co_await async::with_deadline(changes.ended.wait(seen), deadline);
    if (!ended) {
      // The last change may have ended just as the deadline passed, so the count decides.
      co_return changes.now() == 0;
    }
  }
}

asio::awaitable<void> finish_host_changes() {
  const bool done = co_await host_changes_done(kExitLimit);
  if (!done) {
    QN_WARN(log_target, "a tunnel start or stop still runs after {} s; exiting without it",
            kExitLimit.count());
  }
}

}  // namespace qn::helper
