// Endpoint checks that need root: addresses off loopback, tried only inside a
// network namespace of the test's own so that a faulty build sends nothing out,
// and the credentials of a Unix-domain listener run as another user.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>

#include "helper/ipc_endpoint.hpp"
#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::helper {
namespace {

using qn::test::Netns;
using qn::test::run_task;

std::string outcome(const std::string& address, std::uint32_t expected_uid) {
  asio::io_context io;
  auto link = run_task(io, connect_ipc_endpoint(address, expected_uid));
  if (!link) {
    return "timed out";
  }
  return *link ? std::string("connected") : link->error().full();
}

TEST(IpcEndpointNetns, OffLoopbackIsRefusedBeforeAnySocket) {
  if (auto reason = Netns::skip_reason()) {
    GTEST_SKIP() << *reason;
  }
  const Netns ns;
  // A route to the address exists in the namespace, so only the check stops it.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"},
           {"ip", "link", "set", "v0", "up"},
           {"ip", "link", "set", "v1", "up"},
           {"ip", "addr", "add", "10.0.0.2/24", "dev", "v0"},
       }) {
    ASSERT_EQ(ns.run(argv).status, 0) << fmt::format("{}", fmt::join(argv, " "));
  }
  ns.on_thread_inside([&] {
    for (const char* address : {"tcp:10.0.0.1:9", "tcp:[::ffff:127.0.0.1]:9", "tcp:[::2]:9",
                                "tcp:0.0.0.0:9", "tcp:[::]:9", "tcp:128.0.0.1:9"}) {
      SCOPED_TRACE(address);
      EXPECT_EQ(outcome(address, ::getuid()), "IPC must stay on loopback");
    }
  });
}

// Listens at argv[1], prints "ready", then the number of bytes each client sent.
constexpr const char* kByteCountingListener = R"py(
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
s.listen(4)
print("ready", flush=True)
while True:
    c, _ = s.accept()
    data = b""
    while True:
        chunk = c.recv(4096)
        if not chunk:
            break
        data += chunk
    print("got", len(data), flush=True)
    c.close()
)py";

TEST(IpcEndpointNetns, UnixPeerMustBeTheExpectedUserOrRoot) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "running a listener as another user needs root";
  }
  const qn::test::TempDir dir;
  const auto shared = dir.path() / "shared";
  std::filesystem::create_directory(shared);
  ::chmod(dir.path().c_str(), 0711);
  ::chmod(shared.c_str(), 0777);
  const std::string path = (shared / "nobody.sock").string();
  auto listener =
      qn::test::Process::spawn({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                qn::test::kPython, "-c", kByteCountingListener, path});
  ASSERT_TRUE(listener) << listener.error().full();
  ASSERT_TRUE(listener->read_until(
      [](std::string_view out) { return out.find("ready\n") != std::string_view::npos; },
      std::chrono::seconds(20)))
      << listener->output();

  EXPECT_EQ(outcome("unix:" + path, 0), "IPC peer is uid 65534, expected 0");
  EXPECT_EQ(outcome("unix:" + path, 1000), "IPC peer is uid 65534, expected 1000");
  ASSERT_TRUE(listener->read_until(
      [](std::string_view out) { return out.find("got 0\ngot 0\n") != std::string_view::npos; },
      std::chrono::seconds(20)))
      << listener->output();

  // The expected user is served: the byte it is sent arrives.
  asio::io_context io;
  auto link = run_task(io, connect_ipc_endpoint("unix:" + path, 65534));
  ASSERT_TRUE(link && *link) << qn::test::failure_text(link);
  const std::string byte = "x";
  auto wrote = run_task(io, (*link)->writer.write_all(as_bytes(byte)));
  ASSERT_TRUE(wrote && *wrote);
  link.reset();
  EXPECT_TRUE(listener->read_until(
      [](std::string_view out) { return out.find("got 1\n") != std::string_view::npos; },
      std::chrono::seconds(20)))
      << listener->output();
}

}  // namespace
}  // namespace qn::helper
