#pragma once

// The real helper on a node road's private host, launched as a controller
// launches its helper: a script that notes each launch's pid and then runs the
// built program inside the host's namespaces. Like the host's own starts, it runs
// nothing once the mount holder no longer stands in the test's network namespace.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/node_road.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::backend::test {

class RoadHelper {
 public:
  // `program` is the built quorvanet; `before` are shell lines run with the
  // helper's arguments before it starts. The script and the launch list live in
  // `dir`.
  RoadHelper(const qn::test::NodeRoad& road, const qn::test::TempDir& dir, std::string program,
             const std::string& before = "");

  const std::filesystem::path& program() const { return program_; }
  // The pid of every launch so far, in order.
  std::vector<pid_t> launches() const;
  // What the tunnel side logged (helper.log and service.log), for a failure's
  // message.
  std::string logs() const;

 private:
  const qn::test::NodeRoad& road_;
  std::filesystem::path launches_;
  std::filesystem::path program_;
};

using qn::test::ends_within;

}  // namespace qn::backend::test
