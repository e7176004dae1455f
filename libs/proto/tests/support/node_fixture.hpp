#pragma once

// Tests of the proxied stream against the test node on loopback: the node, the
// client settings that reach it, and `run`, which drives one task on the test's
// io_context to its end within a deadline.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "base/clock.hpp"
#include "base/random.hpp"
#include "proto/vless/client.hpp"
#include "tests/fixtures/node_uuid.hpp"
#include "tests/fixtures/proxy_node/node.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::proto::test {

using qn::test::kNodeUuid;
// Generous: the longest task, 64 MiB each way, takes about 2 s under ASan.
inline constexpr std::chrono::seconds kRunDeadline{60};

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto key = qn::test::generate_node_key();
    auto config =
        qn::test::ProxyNodeConfig::from_texts(qn::test::key_text(key), {"abcd"}, {kNodeUuid});
    ASSERT_TRUE(config.has_value());
    auto node = qn::test::ProxyNode::start(std::move(*config));
    ASSERT_TRUE(node.has_value()) << fmt::format("{:#}", node.error());
    node_ = std::move(*node);
  }

  VlessClientConfig client(std::string_view flow) {
    return *VlessClientConfig::create("127.0.0.1", node_->port(), kNodeUuid, flow,
                                      "www.example.com", qn::test::key_text(node_->public_key()),
                                      "abcd", "chrome");
  }

  // Runs one task to its end; results need not be default-constructible. A task
  // still running at the deadline fails the test with an exception.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto out = qn::test::run_task(io_, std::move(task), kRunDeadline);
    if (!out) {
      throw std::runtime_error(
          fmt::format("the task did not finish within {} s", kRunDeadline.count()));
    }
    return std::move(*out);
  }

  // `c` and `first` must outlive the task.
  asio::awaitable<Result<ProxyStream>> open(const VlessClientConfig& c, Target target,
                                            VlessCommand command, ByteSpan first) {
    asio::ip::tcp::socket socket(io_);
    socket.connect({asio::ip::address_v4::loopback(), node_->port()});
    co_return co_await open_proxy_stream(std::move(socket), c, target, command, first, random_,
                                         clock_);
  }
  // A TCP stream to a port on the loopback address.
  asio::awaitable<Result<ProxyStream>> open(const VlessClientConfig& c, std::uint16_t target_port,
                                            ByteSpan first) {
    return open(c, Target{TargetAddr::parse("127.0.0.1"), target_port}, VlessCommand::Tcp, first);
  }

  asio::io_context io_;
  OsRandom random_;
  SystemClock clock_;
  std::unique_ptr<qn::test::ProxyNode> node_;
};

}  // namespace qn::proto::test
