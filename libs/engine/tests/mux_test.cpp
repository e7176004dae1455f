// The mux session against a scripted node on loopback, for what real nodes do not
// do on cue: odd frames, a node that stops reading, idleness and ids near the wrap.

#include "engine/mux.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "base/async/timeout.hpp"
#include "base/log_capture.hpp"
#include "base/text.hpp"
#include "proto/vless/mux.hpp"
#include "support/plain_vless.hpp"
#include "support/sockets.hpp"
#include "tests/fixtures/node_uuid.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::engine {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using qn::test::run_task;

using qn::test::kNodeUuid;
// The VLESS request of a mux connection: version, uuid, no addons, command.
constexpr std::size_t kMuxRequestSize = 1 + 16 + 1 + 1;

const auto kAs = asio::experimental::as_tuple(asio::use_awaitable);

// One connection of the scripted node, seen from the node.
class NodeSide {
 public:
  explicit NodeSide(tcp::socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<bool> answer_request() {
    Bytes request(kMuxRequestSize);
    auto [ec, n] = co_await asio::async_read(socket_, asio::buffer(request), kAs);
    if (ec) {
      co_return false;
    }
    const std::uint8_t response[2] = {0, 0};
    auto [wec, w] = co_await asio::async_write(socket_, asio::buffer(response), kAs);
    co_return !wec;
  }

  // The next frame from the client, or none at the end of the stream.
  asio::awaitable<std::optional<proto::MuxFrame>> next_frame() {
    for (;;) {
      if (!frames_.empty()) {
        auto frame = std::move(frames_.front());
        frames_.erase(frames_.begin());
        co_return frame;
      }
      std::uint8_t buf[4096];
      auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf), kAs);
      if (ec) {
        co_return std::nullopt;
      }
      for (auto& f : decoder_.feed(ByteSpan(buf, n))) {
        frames_.push_back(std::move(f));
      }
    }
  }

  asio::awaitable<void> send(std::uint16_t id, proto::MuxStatus status,
                             std::optional<std::string> data = std::nullopt) {
    proto::MuxFrame frame;
    frame.session_id = id;
    frame.status = status;
    if (status == proto::MuxStatus::New) {
      frame.network = static_cast<std::uint8_t>(proto::MuxNetwork::Udp);
      frame.target = proto::TargetAddr::parse("127.0.0.1");
      frame.port = 9;
    }
    std::optional<ByteSpan> payload;
    if (data) {
      frame.option = proto::kMuxOptionData;
      payload = as_bytes(*data);
    }
    auto bytes = frame.encode(payload);
    co_await asio::async_write(socket_, asio::buffer(*bytes), kAs);
  }

  void close() { socket_.close(); }

 private:
  tcp::socket socket_;
  proto::MuxDecoder decoder_;
  std::vector<proto::MuxFrame> frames_;
};

class MuxScripted : public ::testing::Test {
 protected:
  std::shared_ptr<MuxPool> pool(std::chrono::milliseconds idle = 300ms) {
    Outbound o;
    o.config.server = "127.0.0.1";
    o.config.server_ip = asio::ip::address_v4::loopback();
    o.config.port = acceptor_.local_endpoint().port();
    o.config.uuid = *proto::parse_uuid(kNodeUuid);
    o.protect = std::make_shared<test::RecordingProtect>();
    o.dialer_for_test = dialer_;
    return std::make_shared<MuxPool>(std::make_shared<const Outbound>(std::move(o)), idle);
  }

  // Opens a sub-stream while the node accepts (when `accept`) and takes its New frame.
  asio::awaitable<std::optional<MuxUdpStream>> open(MuxPool& pool, bool accept = false) {
    using namespace asio::experimental::awaitable_operators;
    if (accept) {
      auto both = co_await (pool.open_udp(target_) && accept_node());
      auto& [opened, ok] = both;
      EXPECT_TRUE(ok);
      if (!opened) {
        ADD_FAILURE() << fmt::format("{:#}", opened.error());
        co_return std::nullopt;
      }
      co_return std::move(*opened);
    }
    auto opened = co_await pool.open_udp(target_);
    if (!opened) {
      ADD_FAILURE() << fmt::format("{:#}", opened.error());
      co_return std::nullopt;
    }
    co_return std::move(*opened);
  }

  asio::awaitable<bool> accept_node() {
    auto [ec, socket] = co_await acceptor_.async_accept(kAs);
    if (ec) {
      co_return false;
    }
    node_.emplace(std::move(socket));
    co_return co_await node_->answer_request();
  }

  // The next frame the node gets, expected to have `status`; its id.
  asio::awaitable<std::uint16_t> expect_frame(proto::MuxStatus status) {
    auto frame = co_await node_->next_frame();
    EXPECT_TRUE(frame);
    if (!frame) {
      co_return 0;
    }
    EXPECT_EQ(frame->status, status);
    co_return frame->session_id;
  }

  // The node takes every frame as it comes, so that the writer never waits on it;
  // the New frames it saw by the end of the connection.
  asio::awaitable<std::size_t> count_new_frames() {
    std::size_t news = 0;
    for (;;) {
      auto frame = co_await node_->next_frame();
      if (!frame) {
        co_return news;
      }
      news += frame->status == proto::MuxStatus::New ? 1 : 0;
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::shared_ptr<test::PlainVlessDialer> dialer_ = std::make_shared<test::PlainVlessDialer>();
  std::optional<NodeSide> node_;
  const proto::Target target_{proto::TargetAddr::parse("127.0.0.1"), 9};
};

TEST_F(MuxScripted, OddFramesChangeNothingAndAReaderEndClosesSilently) {
  auto p = pool();
  log::Capture capture;
  auto done = run_task(io_, [&]() -> asio::awaitable<bool> {
    auto flow = co_await open(*p, true);
    if (!flow) {
      co_return false;
    }
    EXPECT_EQ(co_await expect_frame(proto::MuxStatus::New), flow->substream.id());
    const auto id = flow->substream.id();
    co_await node_->send(id, proto::MuxStatus::Keep);  // no data
    co_await node_->send(id, proto::MuxStatus::New);
    co_await node_->send(id, proto::MuxStatus::KeepAlive);
    co_await node_->send(id + 100, proto::MuxStatus::Keep, "for nobody");
    co_await node_->send(id + 100, proto::MuxStatus::End);
    co_await node_->send(id, proto::MuxStatus::Keep, "real");
    auto reply = co_await async::with_timeout(flow->replies.recv(), 5s);
    EXPECT_TRUE(reply && *reply && as_text(**reply) == "real");
    EXPECT_EQ(flow->replies.try_recv().error(), async::TryRecvError::Empty);

    node_->close();
    EXPECT_EQ(co_await flow->replies.recv(), std::nullopt);
    auto late = flow->substream.send(as_bytes("late"));
    EXPECT_FALSE(late);
    if (!late) {
      EXPECT_EQ(fmt::format("{:#}", late.error()), "mux session closed");
    }
    co_return true;
  }());
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(*done);
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
  }
}

TEST_F(MuxScripted, NodeThatStopsReadingFillsTheQueueAndDatagramsAreDropped) {
  auto p = pool();
  log::Capture capture(log::Level::Warn);
  auto done = run_task(io_, [&]() -> asio::awaitable<bool> {
    auto flow = co_await open(*p, true);
    auto closing = co_await open(*p);
    if (!flow || !closing) {
      co_return false;
    }
    // The node reads nothing more. Nothing runs the writer while this loop runs,
    // so every frame waits in the queue.
    const std::string datagram(60000, 'd');
    constexpr int kSent = 100;
    for (int i = 0; i < kSent; ++i) {
      EXPECT_TRUE(flow->substream.send(as_bytes(datagram))) << "a drop still counts as sent";
    }
    const std::size_t queued = p->queued_bytes_for_test();
    EXPECT_LE(queued, std::size_t{4} << 20);
    EXPECT_GT(queued, (std::size_t{4} << 20) - 2 * datagram.size());
    // Close frames are never dropped.
    { auto gone = std::move(closing); }
    EXPECT_GT(p->queued_bytes_for_test(), queued);
    p->close_all();
    co_return true;
  }());
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(*done);
  std::vector<std::string> drops;
  for (const auto& line : capture.lines()) {
    if (line.find("mux write queue full") != std::string::npos) {
      drops.push_back(line.substr(line.find("dropped")));
    }
  }
  // About 70 frames fit; the ~30 others are reported at each power of two.
  const std::vector<std::string> expected = {"dropped 1 datagram(s)", "dropped 2 datagram(s)",
                                             "dropped 4 datagram(s)", "dropped 8 datagram(s)",
                                             "dropped 16 datagram(s)"};
  ASSERT_GE(drops.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(drops.begin(), drops.begin() + 5), expected);
}

TEST_F(MuxScripted, IdleSessionClosesAfterItsLastSubStreamOnly) {
  auto p = pool(200ms);
  log::Capture capture;
  auto done = run_task(io_, [&]() -> asio::awaitable<bool> {
    {
      auto first = co_await open(*p, true);
      EXPECT_TRUE(first);
    }
    // Opened at once after the last one left: the earlier watch must do nothing.
    auto second = co_await open(*p);
    EXPECT_TRUE(second);
    co_await async::sleep_for(500ms);
    EXPECT_FALSE(capture.contains("qn_engine::mux", "mux idle"));
    EXPECT_TRUE(second && second->substream.send(as_bytes("still open")));
    { auto gone = std::move(second); }
    // The node sees New, New, End, Keep, End; then the end of the connection.
    int frames = 0;
    while (co_await node_->next_frame()) {
      ++frames;
    }
    EXPECT_EQ(frames, 5);
    co_return true;
  }());
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(*done);
  EXPECT_TRUE(capture.contains("qn_engine::mux", "mux idle for 200ms, closing"));
  EXPECT_EQ(dialer_->dials(), 1);
}

TEST_F(MuxScripted, IdsSkipALongLivedSubStreamAfterTheWrap) {
  auto p = pool();
  auto done = run_task(io_, [&]() -> asio::awaitable<bool> {
    auto long_lived = co_await open(*p, true);
    if (!long_lived) {
      co_return false;
    }
    EXPECT_EQ(long_lived->substream.id(), 1);
    p->set_next_id_for_test(65535);
    auto last = co_await open(*p);
    auto wrapped = co_await open(*p);
    if (!last || !wrapped) {
      co_return false;
    }
    EXPECT_EQ(last->substream.id(), 65535);
    EXPECT_EQ(wrapped->substream.id(), 2) << "1 is still in use";
    { auto gone = std::move(wrapped); }
    co_await node_->send(1, proto::MuxStatus::Keep, "for the long one");
    auto reply = co_await async::with_timeout(long_lived->replies.recv(), 5s);
    EXPECT_TRUE(reply && *reply && as_text(**reply) == "for the long one");
    p->close_all();
    co_return true;
  }());
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(*done);
}

// The session's ids for the test that takes every one: 1 to this, not to 65535,
// so that it walks the same wrap and search in a second instead of a minute.
constexpr std::uint16_t kNarrowedLastId = 1000;

// Opens sub-streams beside `first` until every id is taken, then asks for one more.
asio::awaitable<bool> fill_every_id(MuxPool& pool, MuxUdpStream first,
                                    const proto::Target& target) {
  std::vector<std::optional<MuxUdpStream>> flows;
  flows.emplace_back(std::move(first));
  while (flows.size() < kNarrowedLastId) {
    auto flow = co_await pool.open_udp(target);
    if (!flow) {
      ADD_FAILURE() << "after " << flows.size() << ": " << fmt::format("{:#}", flow.error());
      pool.close_all();
      co_return false;
    }
    flows.emplace_back(std::move(*flow));
  }
  auto refused = co_await pool.open_udp(target);
  EXPECT_FALSE(refused);
  if (!refused) {
    EXPECT_EQ(fmt::format("{:#}", refused.error()), "no free mux sub-stream id");
  }
  // A freed id is handed out again.
  const std::uint16_t freed = flows[300]->substream.id();
  flows[300].reset();
  auto again = co_await pool.open_udp(target);
  EXPECT_TRUE(again);
  if (again) {
    EXPECT_EQ(again->substream.id(), freed);
  }
  pool.close_all();
  co_return true;
}

TEST_F(MuxScripted, EveryIdInUseRefusesTheNextSubStream) {
  auto p = pool();
  auto done = run_task(io_, [&]() -> asio::awaitable<std::size_t> {
    using namespace asio::experimental::awaitable_operators;
    auto first = co_await open(*p, true);
    if (!first) {
      co_return 0;
    }
    p->set_last_id_for_test(kNarrowedLastId);
    auto both = co_await (fill_every_id(*p, std::move(*first), target_) && count_new_frames());
    co_return std::get<0>(both) ? std::get<1>(both) : 0;
  }());
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done, kNarrowedLastId + 1u)
      << "every open but the refused one announced its sub-stream";
  EXPECT_EQ(dialer_->dials(), 1);
}

}  // namespace
}  // namespace qn::engine
