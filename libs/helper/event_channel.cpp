#include "helper/event_channel.hpp"

#include <mutex>

#include "base/async/notify.hpp"
#include "helper/line_codec.hpp"

namespace qn::helper {

struct EventBudget {
  explicit EventBudget(std::size_t max) : max_bytes(max) {}

  // False once the cap was passed; then it stays false.
  bool take(std::size_t bytes) {
    {
      const std::scoped_lock guard(lock);
      if (!over && bytes <= max_bytes - queued) {
        queued += bytes;
        return true;
      }
      over = true;
    }
    overflow.notify();
    return false;
  }
  void give_back(std::size_t bytes) {
    const std::scoped_lock guard(lock);
    queued -= bytes;
  }
  bool passed() const {
    const std::scoped_lock guard(lock);
    return over;
  }

  const std::size_t max_bytes;
  mutable std::mutex lock;
  std::size_t queued = 0;  // guarded by lock
  bool over = false;       // guarded by lock
  async::Notify overflow;
};

bool EventSender::send(const HelperEvent& event) const {
  std::string line = encode_event(event);
  const std::size_t bytes = line.size();
  if (!budget_->take(bytes)) {
    return false;
  }
  if (!lines_.send(std::move(line))) {
    budget_->give_back(bytes);
    return false;
  }
  return true;
}

asio::awaitable<void> EventSender::overflowed() const {
  const std::shared_ptr<EventBudget> budget = budget_;
  const auto seen = budget->overflow.epoch();
  if (!budget->passed()) {
    co_await budget->overflow.wait(seen);
  }
}

asio::awaitable<std::optional<std::string>> EventReceiver::recv() {
  auto line = co_await lines_.recv();
  if (line) {
    budget_->give_back(line->size());
  }
  co_return line;
}

std::expected<std::string, async::TryRecvError> EventReceiver::try_recv() {
  auto line = lines_.try_recv();
  if (line) {
    budget_->give_back(line->size());
  }
  return line;
}

std::pair<EventSender, EventReceiver> EventQueue::channel(std::size_t max_bytes) {
  auto [lines_in, lines_out] = async::UnboundedQueue<std::string>::channel();
  auto budget = std::make_shared<EventBudget>(max_bytes);
  return {EventSender(std::move(lines_in), budget), EventReceiver(std::move(lines_out), budget)};
}

}  // namespace qn::helper
