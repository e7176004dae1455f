#pragma once

// A command session's events on their way to its one writer, as their lines: many
// producers (the session loop, the statistics task, start and ping tasks), one
// consumer. No producer ever waits on a client that reads slowly; instead the
// bytes waiting for the client are capped, and past the cap the channel takes no
// more and the session ends as if the client's link had broken. The lines wait
// back to back in memory mapped for them, so that what the cap counts is about
// what they hold, and that memory is the system's again once they are taken.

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

struct EventBuffer;
struct EventSenders;

// Copies share the channel; the last one gone ends it.
class EventSender {
 public:
  // Queues the event's line; false, and the event dropped, when the writer is gone
  // or the line would take the bytes queued past the cap.
  bool send(const HelperEvent& event) const;
  // Returns once an event was refused for the cap.
  asio::awaitable<void> overflowed() const;

 private:
  friend struct EventQueue;
  explicit EventSender(std::shared_ptr<EventSenders> senders) : senders_(std::move(senders)) {}

  std::shared_ptr<EventSenders> senders_;
};

class EventReceiver {
 public:
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) = delete;
  // Drops what is still queued; later sends fail.
  ~EventReceiver();

  // The next line, line feed included; none once every sender is gone and the
  // queue is drained.
  asio::awaitable<std::optional<std::string>> recv();
  std::expected<std::string, async::TryRecvError> try_recv();

 private:
  friend struct EventQueue;
  explicit EventReceiver(std::shared_ptr<EventBuffer> buffer) : buffer_(std::move(buffer)) {}

  std::shared_ptr<EventBuffer> buffer_;
};

struct EventQueue {
  static std::pair<EventSender, EventReceiver> channel(
      std::size_t max_bytes = max_queued_event_bytes);
};

}  // namespace qn::helper
