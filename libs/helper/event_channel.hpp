#pragma once

// A command session's events on their way to its one writer: many producers (the
// session loop, the statistics task, start and ping tasks), one consumer.

#include "base/async/queue.hpp"
#include "helper/messages.hpp"

namespace qn::helper {

// Unbounded so that no producer ever waits on a client that reads slowly; the
// session ends a client that stops sending heartbeats.
using EventQueue = async::UnboundedQueue<HelperEvent>;
using EventSender = EventQueue::Sender;
using EventReceiver = EventQueue::Receiver;

}  // namespace qn::helper
