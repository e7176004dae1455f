#include "base/async/detail/waiter.hpp"

#include <asio/execution/context.hpp>
#include <asio/query.hpp>

namespace qn::async::detail {

asio::execution_context::id ParkedWaiters::id;

void ParkedWaiters::shutdown() {
  std::list<std::weak_ptr<Waiter>> parked;
  {
    std::scoped_lock lock(registry_->lock);
    registry_->closed = true;
    parked.swap(registry_->waiters);
  }
  for (const auto& entry : parked) {
    if (auto waiter = entry.lock(); waiter && !waiter->done_.exchange(true)) {
      // Destroys the coroutine's frames (through the context, which is going down),
      // and lets go of the context: the waiter itself may outlive it.
      auto dropped = std::move(waiter->handler_);
      waiter->executor_ = asio::any_io_executor();
    }
  }
}

Waiter::~Waiter() {
  if (!done_.load()) {
    leave();
  }
}

void Waiter::enroll() {
  auto& context = asio::query(executor_, asio::execution::context);
  auto registry = asio::use_service<ParkedWaiters>(context).registry();
  std::scoped_lock lock(registry->lock);
  if (registry->closed) {
    return;  // the context is going down; nothing will run this waiter
  }
  entry_ = registry->waiters.insert(registry->waiters.end(), weak_from_this());
  registry_ = std::move(registry);
}

void Waiter::complete(std::error_code ec) {
  if (done_.exchange(true)) {
    return;
  }
  leave();
  // The executor goes with the handler: the waiter may outlive the context.
  asio::post(std::exchange(executor_, asio::any_io_executor()),
             [h = std::move(handler_), ec]() mutable { h(ec); });
}

void Waiter::leave() {
  if (!registry_) {
    return;
  }
  std::scoped_lock lock(registry_->lock);
  if (!registry_->closed) {
    registry_->waiters.erase(entry_);
  }
}

}  // namespace qn::async::detail
