#pragma once

// The tunnel side's end of a link, scripted by a test: a listener on a socket of
// the test's own, and the peer it accepted, which sends lines and reads commands.

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/link_lines.hpp"
#include "base/async/tcp_split.hpp"
#include "helper/messages.hpp"

namespace qn::backend::test {

// Where the controller logs what the tunnel side said and did.
inline constexpr std::string_view vpn_target = "quorvanet::vpn";

inline constexpr std::string_view compatible_hello =
    R"({"evt":"hello","token":"","version":1,"pid":7,"app_version":"0.4.9"})";

struct FakePeer {
  FakePeer(LinkLineReader r, async::StreamWriteHalf w)
      : reader(std::move(r)), writer(std::move(w)) {}
  LinkLineReader reader;
  async::StreamWriteHalf writer;

  // Sends `line` and a line feed.
  asio::awaitable<void> send(std::string line);
  // The next command that is not a heartbeat, within `wait`; none on the end,
  // an error or the time limit.
  asio::awaitable<std::optional<helper::HelperCommand>> next_command(
      std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
  // The next command of any kind.
  asio::awaitable<std::optional<helper::HelperCommand>> next_any(std::chrono::milliseconds wait);
};

class FakeService {
 public:
  FakeService(const asio::any_io_executor& executor, std::filesystem::path socket);
  // The next client; none after `wait`.
  asio::awaitable<std::optional<FakePeer>> accept(
      std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

 private:
  asio::local::stream_protocol::acceptor acceptor_;
};

}  // namespace qn::backend::test
