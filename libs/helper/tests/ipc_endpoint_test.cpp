// Endpoint texts and the links they give, over real Unix-domain and loopback TCP
// sockets, and the client's per-connection listener.

#include "helper/ipc_endpoint.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <string>

#include "tests/fixtures/process.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::helper {
namespace {

using asio::local::stream_protocol;
using qn::test::run_task;
using qn::test::TempDir;

// The whole error text of connecting to `address`, or "connected".
std::string outcome(const std::string& address) {
  // Each address gets a new io_context, so no work left over from one connect can reach the next.
  // The expected uid is the test's own, which the listeners made in this process satisfy.
  asio::io_context io;
  auto link = run_task(io, connect_ipc_endpoint(address, ::getuid()));
  if (!link) {
    return "timed out";
  }
  return *link ? std::string("connected") : link->error().full();
}

// lstat judges the entry itself, not what a symlink points to. The mask drops the file type but
// keeps the setuid, setgid and sticky bits, so 01700 does not pass for 0700.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(IpcEndpoint, AddressesThatConnectNowhere) {
  const TempDir dir;
  const std::string long_path = fmt::format("/{}", std::string(107, 'p'));  // 108 bytes
  // One byte over: sun_path holds 108 bytes and the leading NUL takes the first, which leaves 107
  // for the name. A path needs one byte for its closing NUL, so 108 is too long there too.
  const std::string long_name = std::string(1, '\0') + std::string(108, 'a');
  const std::uint16_t closed = qn::test::free_tcp_port();
  struct Case {
    std::string address;
    std::string want;
  };
  // The scheme is matched in lower case and with its colon. A tcp address must be a numeric host
  // and a plain decimal port up to 65535, with IPv6 in brackets and without a zone.
  const Case cases[] = {
      {"unix:", "connect : Invalid argument (os error 22)"},
      {"unix:" + (dir.path() / "none.sock").string(),
       fmt::format("connect {}: No such file or directory (os error 2)",
                   (dir.path() / "none.sock").string())},
      {"unix:" + long_path,
       "connect " + long_path + ": socket path must be shorter than 108 bytes"},
      {"unix:" + long_name,
       "connect " + long_name + ": abstract socket name longer than 107 bytes"},
      {"unix", "bad IPC address unix"},
      {"UNIX:/x", "bad IPC address UNIX:/x"},
      {"uni", "bad IPC address uni"},
      {"", "bad IPC address "},
      {"pipe", "bad IPC address pipe"},
      {"pipe:x", "named pipes unsupported here (x)"},
      {"pipe:", "named pipes unsupported here ()"},
      {"tcp:", "bad tcp address: invalid socket address syntax"},
      {"tcp:127.0.0.1", "bad tcp address: invalid socket address syntax"},
      {"tcp:127.0.0.1:", "bad tcp address: invalid socket address syntax"},
      {"tcp:127.0.0.1:65536", "bad tcp address: invalid socket address syntax"},
      {"tcp:127.0.0.1:+9", "bad tcp address: invalid socket address syntax"},
      {"tcp:127.0.0.1:0x10", "bad tcp address: invalid socket address syntax"},
      {"tcp:localhost:9", "bad tcp address: invalid socket address syntax"},
      {"tcp:::1:9", "bad tcp address: invalid socket address syntax"},
      {"tcp:[::1%1]:9", "bad tcp address: invalid socket address syntax"},
      {"tcp:[127.0.0.1]:9", "bad tcp address: invalid socket address syntax"},
      {"tcp: 127.0.0.1:9", "bad tcp address: invalid socket address syntax"},
      {"TCP:127.0.0.1:9", "bad IPC address TCP:127.0.0.1:9"},
      {fmt::format("tcp:127.0.0.1:{}", closed),
       fmt::format("connect 127.0.0.1:{}: Connection refused (os error 111)", closed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(outcome(c.address), c.want);
  }
  // The length 9 keeps the bytes after the NUL; a plain literal would stop at "/a" and test an
  // ordinary path. The wanted text likewise counts 8 bytes before the path and 4 in it.
  const std::string with_nul("unix:/a\0b", 9);
  EXPECT_EQ(outcome(with_nul),
            std::string("connect /a\0b", 12) + ": socket path contains a NUL byte");
}

// Accepts one connection on `acceptor` and returns the peer's end.
template <class Acceptor>
typename Acceptor::protocol_type::socket accept_one(asio::io_context& io, Acceptor& acceptor) {
  // This accept blocks, so callers connect first and the finished connection is already waiting in
  // the backlog.
  typename Acceptor::protocol_type::socket peer(io);
  acceptor.accept(peer);
  return peer;
}

// Bytes travel both ways; dropping our writer gives the peer end of stream while
// our reader still receives.
template <class Socket>
void expect_working_link(asio::io_context& io, IpcLink& link, Socket& peer) {
  const std::string hello = "hello\n";
  auto wrote = run_task(io, link.writer.write_all(as_bytes(hello)));
  ASSERT_TRUE(wrote && *wrote);
  { auto gone = std::move(link.writer); }
  std::string got(16, '\0');
  std::error_code ec;
  // The read stops when 16 bytes are in or on an error. Only 6 were sent, so it can end only
  // through the end of stream that dropping the writer causes; without that it would block here.
  const std::size_t n = asio::read(peer, asio::buffer(got), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(got.substr(0, n), hello);
  asio::write(peer, asio::buffer(std::string("back")));
  // The peer stays open, so receive must hand over the 4 bytes that came and not wait for all 16.
  auto back = run_task(io, link.reader.receive(16));
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(std::string((*back)->begin(), (*back)->end()), "back");
}

TEST(IpcEndpoint, TcpOnAnyLoopbackAddressWithoutNagle) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.5.6.7"), 0});
  auto link = run_task(
      io, connect_ipc_endpoint(fmt::format("tcp:127.5.6.7:{}", acceptor.local_endpoint().port()),
                               ::getuid()));
  ASSERT_TRUE(link && *link) << qn::test::failure_text(link);
  auto peer = accept_one(io, acceptor);
  for (const int fd : {(*link)->reader.native_handle(), (*link)->writer.native_handle()}) {
    int nodelay = 0;
    socklen_t length = sizeof nodelay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
    EXPECT_EQ(nodelay, 1);
  }
  expect_working_link(io, **link, peer);
}

TEST(IpcEndpoint, TcpOnIpv6Loopback) {
  asio::io_context io;
  std::error_code ec;
  // The acceptor is set up step by step because the one-line constructor throws when bind fails,
  // and a host without ::1 should skip the test.
  asio::ip::tcp::acceptor acceptor(io);
  acceptor.open(asio::ip::tcp::v6());
  acceptor.bind({asio::ip::address_v6::loopback(), 0}, ec);
  if (ec) {
    GTEST_SKIP() << "no IPv6 loopback: " << ec.message();
  }
  acceptor.listen();
  auto link =
      run_task(io, connect_ipc_endpoint(
                       fmt::format("tcp:[::1]:{}", acceptor.local_endpoint().port()), ::getuid()));
  ASSERT_TRUE(link && *link) << qn::test::failure_text(link);
  auto peer = accept_one(io, acceptor);
  expect_working_link(io, **link, peer);
}

TEST(IpcEndpoint, UnixPathAndAbstractName) {
  const TempDir dir;
  // Abstract names lie outside the temporary directory, so the pid keeps parallel runs apart. With
  // pid 4321 the name has 12 + 4 + 1 + 80 = 97 bytes, long but under the limit of 107.
  const std::string abstract =
      std::string(1, '\0') + fmt::format("qn-ipc-test-{}-", ::getpid()) + std::string(80, 'n');
  for (const std::string& path : {(dir.path() / "s.sock").string(), abstract}) {
    SCOPED_TRACE(path[0] == '\0' ? "abstract" : "path");
    asio::io_context io;
    stream_protocol::acceptor acceptor(io, stream_protocol::endpoint(path));
    auto link = run_task(io, connect_ipc_endpoint("unix:" + path, ::getuid()));
    ASSERT_TRUE(link && *link) << qn::test::failure_text(link);
    auto peer = accept_one(io, acceptor);
    expect_working_link(io, **link, peer);
  }
}

TEST(HelperListener, PrivateSocketInAPrivateDirectory) {
  const TempDir dir;
  const auto nested = dir.path() / "run" / "user";
  // Only the parent is made here, so that helper_listener has to create the last level itself.
  std::filesystem::create_directories(dir.path() / "run");
  ::chmod((dir.path() / "run").c_str(), 0755);
  asio::io_context io;
  auto first = helper_listener(io.get_executor(), nested);
  ASSERT_TRUE(first) << first.error().full();
  // The name depends only on the directory and the pid, so a second listener in this process gets
  // the same path.
  EXPECT_EQ(first->path, nested / fmt::format("helper-{}.sock", ::getpid()));
  EXPECT_EQ(ipc_unix_address(*first), "unix:" + first->path.string());
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_EQ(mode_of(first->path), 0600u);
  EXPECT_TRUE(S_ISSOCK([&] {
    struct stat st {};
    ::lstat(first->path.c_str(), &st);
    return st.st_mode;
  }()));

  // An existing 0755 directory is made 0700, and a second listener replaces the
  // first one's socket file.
  ::chmod(nested.c_str(), 0755);
  // The first listener is still open and its file still exists. A plain bind to that path would
  // fail with "address in use", so the old file has to go first.
  auto second = helper_listener(io.get_executor(), nested);
  ASSERT_TRUE(second) << second.error().full();
  EXPECT_EQ(second->path, first->path);
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_EQ(mode_of(second->path), 0600u);

  auto link = run_task(io, connect_ipc_endpoint(ipc_unix_address(*second), ::getuid()));
  ASSERT_TRUE(link && *link) << qn::test::failure_text(link);
  auto peer = accept_one(io, second->acceptor);
  expect_working_link(io, **link, peer);
  // The first socket still listens, though its name is gone. Non-blocking mode turns an empty
  // backlog into would_block, where a blocking accept would hang.
  first->acceptor.non_blocking(true);
  stream_protocol::socket stray(io);
  std::error_code ec;
  first->acceptor.accept(stray, ec);
  EXPECT_EQ(ec, asio::error::would_block) << "the first listener was reached";
}

TEST(HelperListener, BindFailureNamesThePath) {
  const TempDir dir;
  // A name of 120 bytes is valid for a directory but makes the socket path too long, so the
  // failure comes from the bind step and not from creating the directory.
  const auto deep = dir.path() / std::string(120, 'd');
  asio::io_context io;
  auto listener = helper_listener(io.get_executor(), deep);
  ASSERT_FALSE(listener);
  const auto path = deep / fmt::format("helper-{}.sock", ::getpid());
  EXPECT_EQ(listener.error().full(),
            fmt::format("bind {}: socket path must be shorter than 108 bytes", path.string()));
}

}  // namespace
}  // namespace qn::helper
