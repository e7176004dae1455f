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
  leave();
  // The coroutine may resume, finish and see its io_context destroyed before
  // post() returns on this thread. So the resumption first waits until this
  // thread has let go of every copy of the executor, which die in the inner scope.
  std::unique_lock posting(posting_);
  {
    auto executor = std::exchange(executor_, asio::any_io_executor());
    asio::post(executor, [self = shared_from_this(), h = std::move(handler_), ec]() mutable {
      { std::scoped_lock poster_done(self->posting_); }
      h(ec);
    });
  }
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
