/*
 * Runs selftest_connect end to end against a scripted tunnel side on a real Unix socket, with
 * pipes as its input and output. TunnelPeer takes one connection, greets it and hands decoded
 * commands to a Script, which answers through send(). SelftestTest::run() writes the whole input
 * and closes it before the run starts, so the code under test reads the commands and then end of
 * file. Once the run is over, the printed text and the peer's recorded commands are collected into
 * an Outcome for the tests to compare.
 */
#include "selftest/selftest.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "backend/helper_controller.hpp"
#include "base/build_info.hpp"
#include "base/environment.hpp"
#include "entry/runtime.hpp"
#include "helper/line_codec.hpp"

namespace quorvanet::selftest {
namespace {

namespace command = qn::helper::command;
namespace event = qn::helper::event;
using qn::helper::HelperCommand;
using qn::helper::TunnelState;

// A tunnel side on a Unix socket: greets like the service, then hands every
// command but the heartbeat to a script and records its line.
class TunnelPeer {
 public:
  using Script = std::function<void(const HelperCommand&, TunnelPeer&)>;

  // The socket is bound and listening before the constructor returns, so a controller made
  // afterwards can connect without waiting for the thread.
  TunnelPeer(std::filesystem::path path, Script script)
      : path_(std::move(path)), script_(std::move(script)) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_fd_, 4), 0);
    // Started in the body, when all members exist: lock_ and commands_ are declared after thread_,
    // and serve() uses both.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the sockets down wakes a serve() blocked in poll or read, so the join can return. The
  // descriptors are closed only after the join, since their numbers could otherwise be reused
  // while the thread still holds them.
  ~TunnelPeer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    {
      std::scoped_lock hold(lock_);
      if (conn_ >= 0) {
        ::shutdown(conn_, SHUT_RDWR);
      }
    }
    thread_.join();
    ::close(listen_fd_);
    if (conn_ >= 0) {
      ::close(conn_);
    }
  }

  // Runs on the serve() thread, for the greeting and from scripts alike. That thread is also the
  // one that sets conn_, so it is read here without the lock.
  void send(const qn::helper::HelperEvent& e) {
    const std::string line = qn::helper::encode_event(e);
    [[maybe_unused]] auto n = ::write(conn_, line.data(), line.size());
  }
  std::vector<std::string> commands() {
    std::scoped_lock hold(lock_);
    return commands_;
  }

 private:
  void serve() {
    pollfd p{listen_fd_, POLLIN, 0};
    // The limit of 20 seconds ends the thread when nothing ever connects.
    if (::poll(&p, 1, 20'000) != 1) {
      return;
    }
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      return;
    }
    {
      std::scoped_lock hold(lock_);
      conn_ = fd;
    }
    send(event::Hello{"", qn::protocol_version, static_cast<std::uint32_t>(::getpid()),
                      std::string(qn::program_version)});
    std::string pending;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      // One read may hold several lines or end inside one. Whole lines are taken off the front,
      // and the rest waits in pending for the next read.
      while ((end = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        auto decoded = qn::helper::decode_command_line(line);
        // Heartbeats come by the clock, so recording them would make the tests' command counts
        // depend on timing.
        if (!decoded || std::holds_alternative<command::Heartbeat>(*decoded)) {
          continue;
        }
        {
          // The line is recorded before the script answers it, and the lock is released first, so
          // a script may call commands() without deadlock.
          std::scoped_lock hold(lock_);
          commands_.push_back(line);
        }
        script_(*decoded, *this);
      }
    }
  }

  std::filesystem::path path_;
  Script script_;
  int listen_fd_ = -1;
  int conn_ = -1;
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> commands_;
};

// Answers start with probing then connected, ping with one measured host.
void friendly(const HelperCommand& c, TunnelPeer& peer) {
  if (std::holds_alternative<command::Start>(c)) {
    peer.send(event::Stats{1, 2, 0, 0});  // before CONNECTED: never printed
    peer.send(event::State{TunnelState::Probing, std::nullopt});
    peer.send(event::State{TunnelState::Connected, std::nullopt});
  } else if (const auto* ping = std::get_if<command::Ping>(&c)) {
    // Sent after CONNECTED, so unlike the figures at the start these are printed, as "STATS 300
    // 400".
    peer.send(event::Stats{300, 400, 0, 0});
    peer.send(event::PingResult{{qn::helper::PingEntry{ping->hosts.at(0), 42}}});
  }
}

struct Outcome {
  qn::Result<void> result;
  std::string output;
  std::vector<std::string> commands;
};

class SelftestTest : public ::testing::Test {
 protected:
  // Each call gets its own directory from the process id and a counter, so a second run in the
  // same test finds no socket left by the first.
  Outcome run(std::string input, TunnelPeer::Script script,
              std::chrono::milliseconds wait = connect_wait) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("qn-selftest-" + std::to_string(::getpid()) + "-" + std::to_string(++runs_));
    std::filesystem::create_directories(dir);
    TunnelPeer peer(dir / "service.sock", std::move(script));

    int in[2];
    int out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // Nothing reads the pipe yet, so the input must fit in its buffer.
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);

    qn::backend::TunnelSideOptions options;
    options.service_socket = dir / "service.sock";
    options.environment = &env_;
    Outcome run;
    {
      entry::Runtime runtime(2);
      const qn::backend::HelperVpnController controller(runtime.executor(), dir / "run",
                                                        std::move(options));
      run.result = runtime.block_on(selftest_connect(
          controller, qn::engine::StartParams{},
          SelftestIo{qn::UniqueFd(in[0]), std::make_shared<LineOutput>(out[1])}, wait));
    }
    ::close(out[1]);
    char buffer[4096];
    ssize_t n;
    // End of file comes only when no write end is left open, hence the close of out[1] before this
    // loop.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
      run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    run.commands = peer.commands();
    std::filesystem::remove_all(dir);
    return run;
  }

  qn::MapEnvironment env_;
  int runs_ = 0;
};

// End of input alone counts as a stop: the run still connects, shuts down in order and succeeds.
TEST_F(SelftestTest, EmptyInputConnectsAndStops) {
  const Outcome r = run("", friendly);
  ASSERT_TRUE(r.result) << r.result.error().full();
  EXPECT_EQ(r.output, "PREPARED\nCONNECTED\nSTOPPED\n");
  ASSERT_EQ(r.commands.size(), 3u);
  EXPECT_TRUE(r.commands[0].starts_with(R"({"cmd":"start")")) << r.commands[0];
  EXPECT_EQ(r.commands[1], R"({"cmd":"stop"})");
  EXPECT_EQ(r.commands[2], R"({"cmd":"shutdown"})");
}

// The first four lines are no commands and leave no trace. A single space ends the word "ping", so
// the second one stays in the host. "stop" is accepted with a carriage return, and the ping after
// it is never answered.
TEST_F(SelftestTest, CommandsAreReadWordForWord) {
  const Outcome r =
      run("Stop\n stop\nstopnow\n\nping  192.0.2.10\nrouting {}\nstop\r\nping x\n", friendly);
  ASSERT_TRUE(r.result) << r.result.error().full();
  EXPECT_EQ(r.output,
            "PREPARED\nCONNECTED\nSTATS 300 400\n"
            "PING Some([PingEntry { host: \" 192.0.2.10\", ms: Some(42) }])\nROUTED\nSTOPPED\n");
  ASSERT_GE(r.commands.size(), 3u);
  EXPECT_EQ(r.commands[1], R"({"cmd":"ping","hosts":[" 192.0.2.10"]})");
  EXPECT_TRUE(r.commands[2].starts_with(R"({"cmd":"update_routing")")) << r.commands[2];
  EXPECT_EQ(r.commands.back(), R"({"cmd":"shutdown"})");
}

TEST_F(SelftestTest, FailuresEndTheRunWithTheirText) {
  const auto failing = [](const HelperCommand& c, TunnelPeer& peer) {
    if (std::holds_alternative<command::Start>(c)) {
      peer.send(event::State{TunnelState::Failed, "no \"route\""});
    }
  };
  Outcome r = run("", failing);
  ASSERT_FALSE(r.result);
  // The reason is printed in quotes, with its own quotes escaped by backslashes.
  EXPECT_EQ(r.result.error().full(), R"(FAILED Some("no \"route\""))");
  EXPECT_EQ(r.output, "PREPARED\n");

  // A peer that greets but never answers start leaves the run to its 200 ms limit.
  r = run(
      "", [](const HelperCommand&, TunnelPeer&) {}, std::chrono::milliseconds(200));
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().full(), "deadline has elapsed");

  // Broken routing JSON ends the run after CONNECTED, with neither ROUTED nor STOPPED printed.
  r = run("routing {\n", friendly);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.output, "PREPARED\nCONNECTED\n");
}

}  // namespace
}  // namespace quorvanet::selftest
