#pragma once

// What a TCP flow's task asks of the stack thread for its connection. The thread
// applies a task's ops in the order it sent them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/bytes.hpp"
#include "engine/router.hpp"

namespace qn::engine {

namespace tcp_op {
// The task's decision, with the router it decided on.
struct Attach {
  Attach(std::optional<std::string> h, std::shared_ptr<const Router> r, RouteAction a)
      : host(std::move(h)), router(std::move(r)), action(a) {}
  std::optional<std::string> host;
  std::shared_ptr<const Router> router;
  RouteAction action;
};
// Bytes the task has passed on: the core may open its receive window by as many.
struct Recved {
  explicit Recved(std::uint64_t n) : count(n) {}
  std::uint64_t count;
};
// Bytes toward the application; their budget permits are already taken.
struct Write {
  explicit Write(Bytes b) : bytes(std::move(b)) {}
  Bytes bytes;
};
// The application gets a FIN once every queued byte is in.
struct Shutdown {};
// The task is done: FIN after the queue, then a graceful close.
struct Close {};
// The application's connection is reset.
struct Abort {};
}  // namespace tcp_op

using TcpOp = std::variant<tcp_op::Attach, tcp_op::Recved, tcp_op::Write, tcp_op::Shutdown,
                           tcp_op::Close, tcp_op::Abort>;

}  // namespace qn::engine
