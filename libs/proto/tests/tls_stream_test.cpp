#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include "base/async/timeout.hpp"
#include "proto/tls/record.hpp"
#include "proto/tls/stream.hpp"
#include "proto/vless/stream.hpp"

namespace qn::proto {
namespace {

using namespace std::chrono_literals;

const Bytes kClientKey(16, 0x11);
const Bytes kServerKey(16, 0x22);
const Nonce kIv{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};

// Vision whose padding has ended: the node's records carry plain data.
std::shared_ptr<SharedVisionState> vision_past_padding() {
  auto vision = std::make_shared<SharedVisionState>(
      VisionState(std::array<std::uint8_t, 16>{}, {900, 500, 900, 256}));
  vision->state.reader_padding = false;
  vision->state.packets_to_filter = 0;
  return vision;
}

// A connected loopback pair: our end split into halves, the peer's end plain.
struct Connection {
  asio::io_context io;
  asio::ip::tcp::socket peer{io};
  std::optional<std::pair<async::TcpReadHalf, async::TcpWriteHalf>> halves;

  Connection() {
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket ours(io);
    ours.connect(acceptor.local_endpoint());
    peer = acceptor.accept();
    halves.emplace(*async::split(std::move(ours)));
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto f = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    io.restart();
    return f.get();
  }

  Bytes peer_read_all() {
    Bytes all;
    std::uint8_t buf[65536];
    asio::error_code ec;
    while (true) {
      const std::size_t n = peer.read_some(asio::buffer(buf), ec);
      if (ec) break;
      all.insert(all.end(), buf, buf + n);
    }
    return all;
  }
};

TEST(TlsStream, WriterSealsAndShutsDown) {
  Connection c;
  auto writer = TlsWriter::create(std::move(c.halves->second), kClientKey, kIv);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(c.run(writer->write_records(Bytes(40000, 0x33))));
  ASSERT_TRUE(c.run(writer->shutdown()));
  ASSERT_TRUE(c.run(writer->shutdown())) << "a second shutdown does nothing";
  const Bytes wire = c.peer_read_all();  // ends at our FIN
  ASSERT_EQ(wire.size(), sealed_record_len(16384) * 2 + sealed_record_len(7232) + 24);
  RecordOpener peer(*AeadKey::create(kClientKey), kIv, wire);
  Bytes got;
  ASSERT_EQ(peer.next(got), OpenStatus::Data);
  EXPECT_EQ(got, Bytes(40000, 0x33));
  // The one close_notify behind the data was opened in the same pass and dropped.
  EXPECT_EQ(peer.next_seq(), 4u);
  EXPECT_FALSE(peer.has_buffered());
}

TEST(TlsStream, WriterWithoutCloseNotifyOnlyEndsDirection) {
  Connection c;
  auto writer = TlsWriter::create(std::move(c.halves->second), kClientKey, kIv);
  ASSERT_TRUE(c.run(writer->shutdown(false)));
  EXPECT_TRUE(c.peer_read_all().empty());
}

TEST(TlsStream, BadKeyLength) {
  Connection c;
  auto writer = TlsWriter::create(std::move(c.halves->second), Bytes(20, 1), kIv);
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(fmt::format("{}", writer.error()), "bad key length 20");
  EXPECT_TRUE(c.peer_read_all().empty());  // the released half sent its FIN
}

TEST(TlsStream, ReaderDeliversThenEof) {
  Connection c;
  RecordSealer node(*AeadKey::create(kServerKey), kIv);
  Bytes wire;
  ASSERT_TRUE(node.seal_application_data(as_bytes(std::string("\x00\x00hello", 7)), wire));
  asio::write(c.peer, asio::buffer(wire));
  c.peer.shutdown(asio::ip::tcp::socket::shutdown_send);
  TlsReader reader(std::move(c.halves->first), RecordOpener(*AeadKey::create(kServerKey), kIv, {}));
  auto first = c.run(reader.poll_read());
  ASSERT_TRUE(std::holds_alternative<read_outcome::Data>(first));
  EXPECT_EQ(as_text(std::get<read_outcome::Data>(first).bytes), "hello");
  EXPECT_TRUE(std::holds_alternative<read_outcome::Eof>(c.run(reader.poll_read())));
}

// The node ends its direction with close_notify and its FIN may come later or
// never: the reader ends the stream there, as at a FIN, whether the alert comes
// alone or in the same read as data. Any other alert is still a failure.
TEST(TlsStream, CloseNotifyEndsTheNodesDirectionAsAFinWould) {
  struct Case {
    const char* name;
    Bytes alert;
    bool same_read;  // the alert arrives in one write with the data
    bool vision;     // through a Vision reader whose padding has ended
    const char* want;
  };
  const Case cases[] = {
      {"close_notify alone", {1, 0}, false, false, "hello|end"},
      {"close_notify behind data", {1, 0}, true, false, "hello|end"},
      {"close_notify alone, Vision", {1, 0}, false, true, "hello|end"},
      {"close_notify behind data, Vision", {1, 0}, true, true, "hello|end"},
      {"handshake_failure", {2, 40}, false, false, "hello|TLS Alert received"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Connection c;
    RecordSealer node(*AeadKey::create(kServerKey), kIv);
    const std::shared_ptr<SharedVisionState> vision = k.vision ? vision_past_padding() : nullptr;
    VisionReader reader(
        TlsReader(std::move(c.halves->first), RecordOpener(*AeadKey::create(kServerKey), kIv, {})),
        vision);
    Bytes data;
    ASSERT_TRUE(node.seal_application_data(as_bytes(std::string("\x00\x00hello", 7)), data));
    auto node_key = *AeadKey::create(kServerKey);
    Bytes alert(sealed_record_len(k.alert.size()));
    ASSERT_TRUE(seal_record(k.alert, kContentAlert, node_key, kIv, node.next_seq(), alert));
    // What the reader delivers, one read at a time, until an end or an error.
    const auto next = [&]() -> std::string {
      auto got = c.run(async::with_timeout(reader.read(), 5s));
      if (!got) {
        return "no end within 5 s";
      }
      if (!*got) {
        return fmt::format("{}", got->error());
      }
      return (*got)->empty() ? "end" : std::string(as_text(**got));
    };
    std::string seen;
    if (k.same_read) {
      data.insert(data.end(), alert.begin(), alert.end());
      asio::write(c.peer, asio::buffer(data));
      seen = next();
    } else {
      asio::write(c.peer, asio::buffer(data));
      seen = next();
      asio::write(c.peer, asio::buffer(alert));
    }
    seen += "|" + next();
    EXPECT_EQ(seen, k.want);
  }
}

TEST(TlsStream, RawReadTakesBufferedBytesFirst) {
  Connection c;
  const Bytes leftover{1, 2, 3};
  TlsReader reader(std::move(c.halves->first),
                   RecordOpener(*AeadKey::create(kServerKey), kIv, leftover));
  auto first = c.run(reader.read_raw());
  EXPECT_EQ(*first, leftover);
  asio::write(c.peer, asio::buffer(std::string("raw")));
  EXPECT_EQ(as_text(*c.run(reader.read_raw())), "raw");
  c.peer.shutdown(asio::ip::tcp::socket::shutdown_send);
  EXPECT_TRUE(c.run(reader.read_raw())->empty());
}

// Small chunks through a Vision stream, before and after its switch to direct
// copy, carry no receive-sized capacity: a queue of them costs what they hold.
TEST(TlsStream, VisionChunksCarryNoReceiveSizedCapacity) {
  Connection c;
  RecordSealer node(*AeadKey::create(kServerKey), kIv);
  const auto vision = vision_past_padding();
  VisionReader reader(
      TlsReader(std::move(c.halves->first), RecordOpener(*AeadKey::create(kServerKey), kIv, {})),
      vision);
  const Bytes piece(100, 0x5A);
  std::vector<Bytes> chunks;
  std::size_t size = 0;
  std::size_t capacity = 0;
  for (int i = 0; i < 1000; ++i) {
    Bytes wire;
    if (i == 0) {
      Bytes first{0, 0};  // the VLESS response header
      first.insert(first.end(), piece.begin(), piece.end());
      ASSERT_TRUE(node.seal_application_data(first, wire));
    } else if (i < 500) {
      ASSERT_TRUE(node.seal_application_data(piece, wire));
    } else {
      vision->state.reader_direct = true;
      wire = piece;
    }
    asio::write(c.peer, asio::buffer(wire));
    auto chunk = c.run(reader.read());
    ASSERT_TRUE(chunk.has_value());
    ASSERT_EQ(*chunk, piece) << i;
    size += chunk->size();
    capacity += chunk->capacity();
    chunks.push_back(std::move(*chunk));
  }
  EXPECT_LE(capacity, 2 * size);
}

}  // namespace
}  // namespace qn::proto
