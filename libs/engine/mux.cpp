/*
 * Carries many UDP sub-streams over one dialled connection. MuxPool::open_udp picks a session,
 * registers an id, connects if needed and sends a New frame. Datagrams then go as Keep frames
 * through a queue to a writer task, while a reader task sorts the replies into a queue per
 * sub-stream. Both tasks hold the session weakly, and lock_ is released before each co_await. A
 * failed dial, the end of the stream, a read or write error, idleness, the pool and the destructor
 * all lead to close(), which tears down once.
 */
#include "engine/mux.hpp"

#include <optional>
#include <unordered_map>

#include "base/async/mutex.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/task.hpp"
#include "base/async/timeout.hpp"
#include "base/duration_text.hpp"
#include "base/log.hpp"
#include "engine/dial.hpp"
#include "proto/vless/mux.hpp"

namespace qn::engine {
namespace {

constexpr const char* kMuxTarget = "qn_engine::mux";
// Datagram frames waiting for the writer beyond this many bytes are dropped, so
// that a flood toward a slow node cannot grow memory without limit.
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
constexpr std::uint16_t kMaxId = 65535;

Error client_closed() { return io_other("mux client closed"); }

using WriteDone = async::Oneshot<Result<void>>;

struct WriteRequest {
  WriteRequest(Bytes b, std::optional<WriteDone::Sender> d)
      : bytes(std::move(b)), done(std::move(d)) {}
  Bytes bytes;
  // Set when a caller waits for the outcome of the write, as open_substream does; send leaves it
  // empty.
  std::optional<WriteDone::Sender> done;
};
using WriteQueue = async::UnboundedQueue<WriteRequest>;

// Thins out the drop warnings to the 1st, 2nd, 4th, 8th and so on. Zero needs its own test, since
// 0 & (0 - 1) is 0 as well; it stands for a call that dropped nothing.
bool is_power_of_two(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

// One connection and the sub-streams on it. It must be owned by a shared_ptr, because connect and
// schedule_idle_check pass weak_from_this() to their tasks, which stop when they cannot lock it. A
// closed session is not reopened: the pool puts a new one in its place.
class MuxSession : public std::enable_shared_from_this<MuxSession> {
 public:
  MuxSession(std::shared_ptr<const Outbound> outbound, asio::any_io_executor executor,
             std::chrono::milliseconds idle)
      : outbound_(std::move(outbound)), executor_(std::move(executor)), idle_(idle) {}
  MuxSession(const MuxSession&) = delete;
  MuxSession& operator=(const MuxSession&) = delete;
  // Nothing else keeps the connection's tasks: they go with the session.
  ~MuxSession() { close(); }

  bool is_closed() const { return closed_.load(); }

  // A free id for a new sub-stream whose payloads go into `replies`. Ids run 1 to
  // 65535, never 0; after the wrap an id still in use is skipped, so that a
  // long-lived sub-stream keeps its replies.
  Result<std::uint16_t> register_substream(async::UnboundedQueue<Bytes>::Sender replies) {
    std::scoped_lock lock(lock_);
    // One try per possible id, so a full map ends in an error instead of an endless loop.
    for (std::uint32_t tried = 0; tried < last_id_; ++tried) {
      const std::uint16_t id = next_id_;
      // The counter moves on even past a used id, so a freed id is not given out again until the
      // counter comes round.
      next_id_ = id == last_id_ ? 1 : id + 1;
      if (!substreams_.contains(id)) {
        substreams_.emplace(id, std::move(replies));
        return id;
      }
    }
    return io_other("no free mux sub-stream id");
  }

  // Forgets the id; the last one gone starts the idle watch.
  void remove_substream(std::uint16_t id) {
    bool now_empty = false;
    std::optional<async::UnboundedQueue<Bytes>::Sender> dropped;  // ends its queue after unlock
    {
      std::scoped_lock lock(lock_);
      if (auto it = substreams_.find(id); it != substreams_.end()) {
        dropped.emplace(std::move(it->second));
        substreams_.erase(it);
        // Stays false when the id was already gone, so a repeated removal starts no further watch.
        now_empty = substreams_.empty();
      }
    }
    // Called after the unlock because schedule_idle_check takes lock_ itself, and a std::mutex is
    // not recursive.
    if (now_empty) {
      schedule_idle_check();
    }
  }

  // The one dial per session: later callers wait for it and find it connected or
  // closed.
  asio::awaitable<Result<void>> connect() {
    // Held until this coroutine returns, the dial included. lock_ could not serve here, as a
    // std::mutex must not stay locked across a suspension that may resume on another thread.
    auto guard = co_await connect_lock_.lock();
    if (is_closed()) {
      co_return client_closed();
    }
    {
      std::scoped_lock lock(lock_);
      if (writer_) {
        co_return Result<void>();
      }
    }
    const proto::Target mux_target{proto::TargetAddr::domain(std::string(proto::kMuxHost)),
                                   proto::kMuxPort};
    auto dialled = co_await dial_outbound(*outbound_, mux_target, proto::VlessCommand::Mux, {});
    if (!dialled) {
      QN_ERROR(kMuxTarget, "mux connect failed: {:#}", dialled.error());
      close();
      co_return std::move(dialled.error());
    }
    auto [queue, requests] = WriteQueue::channel();
    // The session owns the handles of both tasks; a strong pointer in them would keep it alive and
    // its destructor from running.
    auto weak = weak_from_this();
    auto writer = async::spawn(
        executor_, writer_task(std::move(dialled->writer), std::move(requests), weak, queued_));
    auto reader = async::spawn(executor_, reader_task(std::move(dialled->reader), weak));
    bool stored = false;
    {
      std::scoped_lock lock(lock_);
      // Tested again under the lock. close() sets closed_ before it takes lock_, so either the
      // flag is seen here, or close() finds the tasks stored and aborts them.
      if (!is_closed()) {
        writer_.emplace(std::move(queue));
        tasks_.push_back(std::move(reader));
        tasks_.push_back(std::move(writer));
        stored = true;
      }
    }
    if (!stored) {
      // Closed during the dial.
      reader.abort();
      writer.abort();
      co_return client_closed();
    }
    schedule_idle_check();
    co_return Result<void>();
  }

  // Announces sub-stream `id` toward `target` and waits until it is on the wire.
  asio::awaitable<Result<void>> open_substream(std::uint16_t id, const proto::Target& target) {
    proto::MuxFrame frame;
    frame.session_id = id;
    frame.status = proto::MuxStatus::New;
    frame.network = static_cast<std::uint8_t>(proto::MuxNetwork::Udp);
    frame.target = target.addr;
    frame.port = target.port;
    auto bytes = frame.encode(std::nullopt);
    if (!bytes) {
      co_return std::move(bytes.error());
    }
    auto [done, answer] = WriteDone::channel();
    // Not droppable, because the Keep frames that follow set no target: without this frame the id
    // would mean nothing to the other end.
    if (!queue(WriteRequest(std::move(*bytes), std::move(done)), false)) {
      co_return client_closed();
    }
    auto written = co_await answer.recv();
    // No answer at all means the request was discarded unwritten, for instance with an aborted
    // writer task; a failed write arrives as an error inside the answer.
    if (!written) {
      co_return client_closed();
    }
    if (!*written) {
      co_return std::move(written->error()).context("mux write");
    }
    co_return Result<void>();
  }

  // Queues an encoded frame without waiting. A datagram frame the full queue
  // cannot take is dropped and still counts as sent.
  Result<void> send(Bytes frame, bool droppable) {
    return queue(WriteRequest(std::move(frame), std::nullopt), droppable) ? Result<void>()
                                                                          : client_closed();
  }

  void close() {
    // The exchange lets one caller through, however many ends of the session fail together. The
    // flag goes up before the lock is taken, which connect and queue rely on when they test it
    // under lock_.
    if (closed_.exchange(true)) {
      return;
    }
    // Filled under the lock but destroyed after it, so that no queue is ended while lock_ is held.
    std::unordered_map<std::uint16_t, async::UnboundedQueue<Bytes>::Sender> substreams;
    std::optional<WriteQueue::Sender> writer;
    std::vector<async::TaskHandle> tasks;
    {
      std::scoped_lock lock(lock_);
      substreams.swap(substreams_);
      writer.swap(writer_);
      tasks.swap(tasks_);
    }
    // Dropping the senders ends every flow's queue and the writer's.
    for (const auto& task : tasks) {
      task.abort();
    }
  }

  // Raises the generation, so that only the newest watch may close the session,
  // and starts one when there is nothing left to wait for.
  void schedule_idle_check() {
    std::uint64_t generation = 0;
    {
      std::scoped_lock lock(lock_);
      // Raised even when no watch starts, which voids one still asleep: a watch begun at
      // generation 3 wakes to find 4 and leaves the session open. The next full period starts when
      // the last sub-stream goes.
      generation = ++generation_;
      if (is_closed() || !substreams_.empty()) {
        return;
      }
    }
    // The watch gets a weak pointer, so a pending sleep does not prolong the session's life.
    async::spawn(executor_, idle_watch(weak_from_this(), generation, idle_));
  }

  void set_next_id(std::uint16_t id) {
    std::scoped_lock lock(lock_);
    next_id_ = id;
  }
  // Shortens the id range: with 3 here the ids run 1, 2, 3 and then 1 again.
  void set_last_id(std::uint16_t id) {
    std::scoped_lock lock(lock_);
    last_id_ = id;
  }
  std::size_t queued_bytes() const { return queued_->load(); }

 private:
  using QueuedBytes = std::shared_ptr<std::atomic<std::size_t>>;

  // Hands a request to the writer; false means the session is closed or not connected. Limit test,
  // count and push share one lock, so concurrent senders cannot pass the limit together. Frames
  // that are not droppable skip the limit but still count toward it.
  bool queue(WriteRequest request, bool droppable) {
    std::uint64_t drops = 0;
    {
      std::scoped_lock lock(lock_);
      if (is_closed() || !writer_) {
        return false;
      }
      // Read now because the request is moved away below, and the same amount is taken back if the
      // push fails.
      const std::size_t size = request.bytes.size();
      // With 4,194,000 bytes waiting, a 304-byte datagram frame just fits and a 305-byte one is
      // dropped.
      if (droppable && queued_->load() + size > kMaxQueuedBytes) {
        drops = ++dropped_;
      } else {
        *queued_ += size;
        // The size is counted before the push because the writer task may take the request and
        // subtract it at once; in the other order the unsigned counter could wrap.
        if (!writer_->send(std::move(request))) {
          *queued_ -= size;
          return false;
        }
      }
    }
    if (is_power_of_two(drops)) {
      QN_WARN(kMuxTarget, "mux write queue full, dropped {} datagram(s)", drops);
    }
    return true;
  }

  bool idle_since(std::uint64_t generation) {
    std::scoped_lock lock(lock_);
    // The map is tested too, because register_substream does not raise the generation itself.
    return generation_ == generation && substreams_.empty();
  }

  void on_data(proto::MuxDecoder& decoder, ByteSpan bytes) {
    for (auto& frame : decoder.feed(bytes)) {
      switch (frame.status) {
        case proto::MuxStatus::Keep:
          if (frame.data && !frame.data->empty()) {
            // Locked per frame and not around the loop, since the End case takes lock_ in
            // remove_substream.
            std::scoped_lock lock(lock_);
            // Payloads for an id that is not registered, such as one just removed, are discarded.
            if (auto it = substreams_.find(frame.session_id); it != substreams_.end()) {
              it->second.send(std::move(*frame.data));
            }
          }
          break;
        case proto::MuxStatus::End:
          remove_substream(frame.session_id);
          break;
        case proto::MuxStatus::New:
        case proto::MuxStatus::KeepAlive:
          break;
      }
    }
  }

  static asio::awaitable<void> reader_task(std::unique_ptr<StreamReader> reader,
                                           std::weak_ptr<MuxSession> weak) {
    // Kept across reads: chunk boundaries on a stream need not match frame boundaries.
    proto::MuxDecoder decoder;
    for (;;) {
      auto chunk = co_await reader->read();
      // Locked only after the read has finished, so a long wait for data holds no strong reference
      // to the session.
      auto session = weak.lock();
      if (!session) {
        co_return;
      }
      // An error and the end of the stream are treated alike: the session closes and each reply
      // queue ends with it.
      if (!chunk || !*chunk) {
        session->close();
        co_return;
      }
      session->on_data(decoder, **chunk);
    }
  }

  static asio::awaitable<void> writer_task(std::unique_ptr<StreamWriter> writer,
                                           WriteQueue::Receiver requests,
                                           std::weak_ptr<MuxSession> weak, QueuedBytes queued) {
    for (;;) {
      auto request = co_await requests.recv();
      // The queue ends when its sender is gone, which is how close() stops the writer besides
      // aborting it.
      if (!request) {
        (void)co_await writer->shutdown();
        co_return;
      }
      *queued -= request->bytes.size();
      // The frame left the count when it was taken from the queue, so the limit covers waiting
      // frames and not the one being written.
      auto written = co_await writer->write_all(request->bytes);
      if (!written) {
        QN_ERROR(kMuxTarget, "mux write error: {}", written.error());
        if (request->done) {
          // Answered before close(), so that the waiter gets the write error itself and not just
          // word of a closed client.
          std::move(*request->done).send(Result<void>(std::unexpected(written.error())));
        }
        if (auto session = weak.lock()) {
          session->close();
        }
        (void)co_await writer->shutdown();
        co_return;
      }
      if (request->done) {
        std::move(*request->done).send(Result<void>());
      }
    }
  }

  static asio::awaitable<void> idle_watch(std::weak_ptr<MuxSession> weak, std::uint64_t generation,
                                          std::chrono::milliseconds period) {
    co_await async::sleep_for(period);
    auto session = weak.lock();
    if (session && session->idle_since(generation)) {
      QN_DEBUG(kMuxTarget, "mux idle for {}, closing", duration_debug(period));
      session->close();
    }
  }

  const std::shared_ptr<const Outbound> outbound_;
  const asio::any_io_executor executor_;
  const std::chrono::milliseconds idle_;
  async::AsyncMutex connect_lock_;
  std::atomic<bool> closed_{false};
  // Shared with the writer task, so the counter stays valid there even if the session goes first.
  const QueuedBytes queued_ = std::make_shared<std::atomic<std::size_t>>(0);

  std::mutex lock_;
  std::vector<async::TaskHandle> tasks_;  // guarded by lock_: reader, writer
  std::unordered_map<std::uint16_t, async::UnboundedQueue<Bytes>::Sender>
      substreams_;                            // guarded by lock_
  std::optional<WriteQueue::Sender> writer_;  // guarded by lock_; set once connected
  std::uint64_t generation_ = 0;              // guarded by lock_
  std::uint16_t next_id_ = 1;                 // guarded by lock_
  std::uint16_t last_id_ = kMaxId;            // guarded by lock_
  std::uint64_t dropped_ = 0;                 // guarded by lock_: datagram frames
};

// Takes over an id that is already registered and announced; from here on the destructor gives it
// back.
MuxSubstream::MuxSubstream(std::shared_ptr<MuxSession> session, std::uint16_t id)
    : session_(std::move(session)), id_(id) {}

MuxSubstream::~MuxSubstream() {
  // A moved-from object has no session and must not end the sub-stream its successor now holds.
  if (!session_) {
    return;
  }
  proto::MuxFrame frame;
  frame.session_id = id_;
  frame.status = proto::MuxStatus::End;
  // Not droppable, so a full queue does not lose the End frame. It is queued before the id is
  // removed, which puts it ahead of any New frame that reuses the id.
  if (auto bytes = frame.encode(std::nullopt)) {
    (void)session_->send(std::move(*bytes), false);
  }
  session_->remove_substream(id_);
}

// Success means that the frame was queued or dropped for lack of room, not that it was written.
Result<void> MuxSubstream::send(ByteSpan datagram) const {
  if (session_->is_closed()) {
    return io_other("mux session closed");
  }
  proto::MuxFrame frame;
  frame.session_id = id_;
  frame.status = proto::MuxStatus::Keep;
  frame.option = proto::kMuxOptionData;
  auto bytes = frame.encode(datagram);
  if (!bytes) {
    return std::move(bytes.error());
  }
  return session_->send(std::move(*bytes), true);
}

MuxPool::MuxPool(std::shared_ptr<const Outbound> outbound, std::chrono::milliseconds idle)
    : outbound_(std::move(outbound)), idle_(idle) {}

// Adds a session only when no open one is left, so new sub-streams share one connection. The
// executor matters just then: the new session's tasks run on it, whichever caller comes later.
std::shared_ptr<MuxSession> MuxPool::pick_session(const asio::any_io_executor& executor) {
  std::vector<std::shared_ptr<MuxSession>> gone;  // freed outside the lock
  std::scoped_lock lock(lock_);
  std::erase_if(sessions_, [&](const std::shared_ptr<MuxSession>& s) {
    if (s->is_closed()) {
      gone.push_back(s);
      return true;
    }
    return false;
  });
  if (sessions_.empty()) {
    sessions_.push_back(std::make_shared<MuxSession>(outbound_, executor, idle_));
  }
  return sessions_.front();
}

// The id is registered before the dial, so the session is not empty while it connects and an idle
// watch leaves it alone. Each failure after that must give the id back by hand, because no
// MuxSubstream exists yet to do it.
asio::awaitable<Result<MuxUdpStream>> MuxPool::open_udp(const proto::Target& target) {
  auto session = pick_session(co_await asio::this_coro::executor);
  if (session->is_closed()) {
    co_return client_closed();
  }
  auto [replies_tx, replies] = async::UnboundedQueue<Bytes>::channel();
  auto id = session->register_substream(std::move(replies_tx));
  if (!id) {
    co_return std::move(id.error());
  }
  session->schedule_idle_check();
  auto connected = co_await session->connect();
  if (!connected) {
    session->remove_substream(*id);
    co_return std::move(connected.error());
  }
  auto opened = co_await session->open_substream(*id, target);
  if (!opened) {
    session->remove_substream(*id);
    co_return std::move(opened.error());
  }
  co_return MuxUdpStream(MuxSubstream(std::move(session), *id), std::move(replies));
}

// Takes the pool's lock first and each session's inside it. MuxSession knows nothing of the pool,
// so the opposite order does not arise. A later open_udp starts with a new session.
void MuxPool::close_all() {
  std::scoped_lock lock(lock_);
  auto sessions = std::move(sessions_);
  sessions_.clear();
  for (const auto& session : sessions) {
    session->close();
  }
}

std::size_t MuxPool::session_count_for_test() const {
  std::scoped_lock lock(lock_);
  return sessions_.size();
}

// Unlike pick_session, it neither creates nor removes a session, so the two setters below do
// nothing until open_udp has made one.
std::shared_ptr<MuxSession> MuxPool::first_open_session() const {
  std::scoped_lock lock(lock_);
  for (const auto& session : sessions_) {
    if (!session->is_closed()) {
      return session;
    }
  }
  return nullptr;
}

void MuxPool::set_next_id_for_test(std::uint16_t id) {
  if (auto session = first_open_session()) {
    session->set_next_id(id);
  }
}

void MuxPool::set_last_id_for_test(std::uint16_t id) {
  if (auto session = first_open_session()) {
    session->set_last_id(id);
  }
}

std::size_t MuxPool::queued_bytes_for_test() const {
  std::scoped_lock lock(lock_);
  return sessions_.empty() ? 0 : sessions_.front()->queued_bytes();
}

}  // namespace qn::engine
