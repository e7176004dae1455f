// The callback listener answers only this host's loopback: inside a namespace of
// the test's own, a peer connecting to 127.0.0.1 from another local address is
// closed unanswered, even with a valid grant.

#include <gtest/gtest.h>

#include <thread>

#include "api/web_signin/sign_in.hpp"
#include "tests/fixtures/netns.hpp"

namespace qn::api::web_signin {
namespace {

using namespace std::chrono_literals;

// Asks twice: from 10.9.0.1 with a valid grant, then from 127.0.0.1 with the
// cancel error; prints what each got.
constexpr const char* kClients = R"(
import socket, sys
port = int(sys.argv[1])
def ask(source, target):
    s = socket.socket()
    s.settimeout(20)
    if source:
        s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % target).encode())
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except ConnectionResetError:
        pass
    s.close()
    return data
outside = ask("10.9.0.1", "/?grant=" + "0a" * 32)
print("outside: %d bytes" % len(outside))
inside = ask(None, "/?error=access_denied")
print("inside: " + inside.split(b"\r\n")[0].decode())
)";

// Runs the clients inside the namespace once the page is "opened".
class ClientsOpener final : public BrowserOpener {
 public:
  explicit ClientsOpener(const test::Netns& ns) : ns_(ns) {}
  ~ClientsOpener() override {
    if (clients_.joinable()) {
      clients_.join();
    }
  }
  Result<void> open(const std::string& url) override {
    const auto at = url.find("port=") + 5;
    const std::string port = url.substr(at, url.find('&', at) - at);
    clients_ = std::thread([this, port] { output_ = ns_.python(kClients, {port}).out; });
    return {};
  }
  std::string output() {
    clients_.join();
    return output_;
  }

 private:
  const test::Netns& ns_;
  std::thread clients_;
  std::string output_;
};

TEST(WebSignInNetns, PeerOutsideLoopbackIsClosedUnanswered) {
  if (auto reason = test::Netns::skip_reason()) {
    GTEST_SKIP() << *reason;
  }
  const test::Netns ns;
  ASSERT_EQ(ns.run({"ip", "link", "set", "lo", "up"}).status, 0);
  ASSERT_EQ(ns.run({"ip", "addr", "add", "10.9.0.1/32", "dev", "lo"}).status, 0);
  auto opener = std::make_shared<ClientsOpener>(ns);
  std::optional<std::expected<WebSignInGrant, WebSignInError>> result;
  ns.on_thread_inside([&] {
    result = sign_in("https://web.example", {"done", "body", "cancelled", "failed"},
                     std::make_shared<std::atomic<bool>>(false), 60s, {.opener = opener});
  });
  EXPECT_EQ(opener->output(), "outside: 0 bytes\ninside: HTTP/1.1 200 OK\n");
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(fmt::format("{}", result->error()), "cancelled");
}

}  // namespace
}  // namespace qn::api::web_signin
