#pragma once

// A command session's events on their way to its one writer, as their lines: many
// producers (the session loop, the statistics task, start and ping tasks), one
// consumer. No producer ever waits on a client that reads slowly; instead the
// bytes waiting for the client are capped, and past the cap the channel takes no
// more and the session ends as if the client's link had broken.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/async/queue.hpp"
#include "helper/messages.hpp"

namespace qn::helper {

inline constexpr std::size_t max_queued_event_bytes = 64 * 1024 * 1024;

struct EventBudget;

class EventSender {
 public:
  // Queues the event's line; false, and the event dropped, when the writer is gone
  // or the line would take the bytes queued past the cap.
  bool send(const HelperEvent& event) const;
  // Returns once an event was refused for the cap.
  asio::awaitable<void> overflowed() const;

 private:
  friend struct EventQueue;
  EventSender(async::UnboundedQueue<std::string>::Sender lines, std::shared_ptr<EventBudget> budget)
      : lines_(std::move(lines)), budget_(std::move(budget)) {}

  async::UnboundedQueue<std::string>::Sender lines_;
  std::shared_ptr<EventBudget> budget_;
};

class EventReceiver {
 public:
  // The next line, line feed included; none once every sender is gone and the
  // queue is drained.
  asio::awaitable<std::optional<std::string>> recv();
  std::expected<std::string, async::TryRecvError> try_recv();

 private:
  friend struct EventQueue;
  EventReceiver(async::UnboundedQueue<std::string>::Receiver lines,
                std::shared_ptr<EventBudget> budget)
      : lines_(std::move(lines)), budget_(std::move(budget)) {}

  async::UnboundedQueue<std::string>::Receiver lines_;
  std::shared_ptr<EventBudget> budget_;
};

struct EventQueue {
  static std::pair<EventSender, EventReceiver> channel(
      std::size_t max_bytes = max_queued_event_bytes);
};

}  // namespace qn::helper
