#include "base/async/detail/waiter.hpp"

#include <asio/execution/context.hpp>
#include <asio/query.hpp>

namespace qn::async::detail {

asio::execution_context::id ParkedWaiters::id;

void ParkedWaiters::shutdown() {
  std::vector<std::shared_ptr<Waiter>> parked;
  {
    std::unique_lock lock(registry_->lock);
    std::erase_if(registry_->waiters, [&parked](const auto& entry) {
      auto waiter = entry.lock();
      if (!waiter) {
        return false;
      }
      waiter->done_ = true;
      parked.push_back(std::move(waiter));
      return true;
    });
    // What is left are waiters being destroyed on other threads: each drops its
    // handler and leaves under the lock, while the context still stands.
    registry_->left.wait(lock, [this] { return registry_->waiters.empty(); });
    registry_->closed = true;
  }
  for (const auto& waiter : parked) {
    // Destroys the coroutine's frames (through the context, which is going down),
    // and lets go of the context: the waiter itself may outlive it.
    auto dropped = std::move(waiter->handler_);
    waiter->executor_ = asio::any_io_executor();
  }
}

Waiter::~Waiter() {
  if (!registry_ || done_.load()) {
    return;  // completed or dropped: nothing of the context is left here
  }
  std::scoped_lock lock(registry_->lock);
  auto dropped = std::move(handler_);
  auto executor = std::move(executor_);
  registry_->waiters.erase(entry_);
  registry_->left.notify_all();
}

void Waiter::enroll() {
  auto& context = asio::query(executor_, asio::execution::context);
  auto registry = asio::use_service<ParkedWaiters>(context).registry();
  {
    std::scoped_lock lock(registry->lock);
    if (!registry->closed) {
      entry_ = registry->waiters.insert(registry->waiters.end(), weak_from_this());
      registry_ = std::move(registry);
      return;
    }
  }
  // The context is going down and will never run this waiter: drop it as
  // shutdown() does.
  done_ = true;
  auto dropped = std::move(handler_);
  executor_ = asio::any_io_executor();
}

void Waiter::complete(std::error_code ec) {
  if (done_.exchange(true)) {
    return;
  }
  std::scoped_lock lock(registry_->lock);
  if (registry_->closed) {
    return;  // shutdown() took the handler and the executor
  }
  registry_->waiters.erase(entry_);
  // The executor's copy dies before the lock goes.
  auto executor = std::exchange(executor_, asio::any_io_executor());
  asio::post(executor,
             [self = shared_from_this(), h = std::move(handler_), ec]() mutable { h(ec); });
}

}  // namespace qn::async::detail
