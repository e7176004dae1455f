#include "helper/event_channel.hpp"

#include <mutex>

#include "base/async/notify.hpp"
#include "helper/line_codec.hpp"
#include "helper/mapped_byte_queue.hpp"

namespace qn::helper {

// The lines queued toward the writer, back to back: a flood of short lines costs
// little beyond their bytes, and the memory goes back to the system as the writer
// takes them or the receiver goes.
struct EventBuffer {
  explicit EventBuffer(std::size_t max) : max_bytes(max) {}

  // False, and nothing queued, when the receiver is gone or the line would pass the
  // cap; from the first refusal for the cap on, every line is refused.
  bool push(std::string_view line) {
    {
      const std::scoped_lock guard(lock);
      if (receiver_gone) {
        return false;
      }
      if (!over && line.size() <= max_bytes - bytes.size()) {
        bytes.append(line);
        arrived.notify();
        return true;
      }
      over = true;
    }
    overflow.notify();
    return false;
  }

  // The first whole line, or why there is none.
  std::expected<std::string, async::TryRecvError> pop_line() {
    const std::scoped_lock guard(lock);
    if (bytes.empty()) {
      return std::unexpected(senders_gone ? async::TryRecvError::Closed
                                          : async::TryRecvError::Empty);
    }
    // Every line ends with its line feed.
    const auto line_feed = bytes.find('\n');
    return bytes.take(line_feed ? *line_feed + 1 : bytes.size());
  }

  void close_senders() {
    {
      const std::scoped_lock guard(lock);
      senders_gone = true;
    }
    arrived.notify();
  }

  void close_receiver() {
    MappedByteQueue dropped;  // unmapped outside the lock
    const std::scoped_lock guard(lock);
    receiver_gone = true;
    dropped = std::move(bytes);
  }

  bool passed() const {
    const std::scoped_lock guard(lock);
    return over;
  }

  const std::size_t max_bytes;
  mutable std::mutex lock;
  MappedByteQueue bytes;       // guarded by lock
  bool over = false;           // guarded by lock
  bool senders_gone = false;   // guarded by lock
  bool receiver_gone = false;  // guarded by lock
  async::Notify arrived;       // a line was queued, or the last sender went
  async::Notify overflow;
};

// Shared by every copy of a sender; its end is the end of the senders.
struct EventSenders {
  explicit EventSenders(std::shared_ptr<EventBuffer> b) : buffer(std::move(b)) {}
  EventSenders(const EventSenders&) = delete;
  EventSenders& operator=(const EventSenders&) = delete;
  ~EventSenders() { buffer->close_senders(); }

  const std::shared_ptr<EventBuffer> buffer;
};

bool EventSender::send(const HelperEvent& event) const {
  return senders_->buffer->push(encode_event(event));
}

asio::awaitable<void> EventSender::overflowed() const {
  const std::shared_ptr<EventBuffer> buffer = senders_->buffer;
  const auto seen = buffer->overflow.epoch();
  if (!buffer->passed()) {
    co_await buffer->overflow.wait(seen);
  }
}

EventReceiver::~EventReceiver() {
  if (buffer_) {
    buffer_->close_receiver();
  }
}

asio::awaitable<std::optional<std::string>> EventReceiver::recv() {
  const std::shared_ptr<EventBuffer> buffer = buffer_;
  for (;;) {
    const auto seen = buffer->arrived.epoch();
    auto line = buffer->pop_line();
    if (line) {
      co_return std::move(*line);
    }
    if (line.error() == async::TryRecvError::Closed) {
      co_return std::nullopt;
    }
    co_await buffer->arrived.wait(seen);
  }
}

std::expected<std::string, async::TryRecvError> EventReceiver::try_recv() {
  return buffer_->pop_line();
}

std::pair<EventSender, EventReceiver> EventQueue::channel(std::size_t max_bytes) {
  auto buffer = std::make_shared<EventBuffer>(max_bytes);
  return {EventSender(std::make_shared<EventSenders>(buffer)), EventReceiver(buffer)};
}

}  // namespace qn::helper
