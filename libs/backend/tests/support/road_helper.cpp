/*
 * Writes a launcher script that stands in for the helper program, and reads back the traces it
 * leaves: the pids it appended to `launches_` and the logs on the private host.
 */
#include "road_helper.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "base/file.hpp"
#include "base/unique_fd.hpp"

namespace qn::backend::test {

namespace fs = std::filesystem;

RoadHelper::RoadHelper(const qn::test::NodeRoad& road, const qn::test::TempDir& dir,
                       std::string program, const std::string& before)
    : road_(road), launches_(dir.path() / "launches") {
  const auto& host = road.host();
  // The pid is noted before the namespace check, so a launch refused with exit 90 is listed too.
  // Both exec and nsenter without a pid namespace keep the process, so the noted pid becomes the
  // helper's own.
  program_ = dir.write(
      "launch-helper",
      fmt::format("#!/bin/sh\n"
                  "echo $$ >> {0}\n"
                  "[ \"$(readlink /proc/{1}/ns/net)\" = '{2}' ] || exit 90\n"
                  "{3}\n"
                  "exec nsenter -t {1} -m -n -- env -u PKEXEC_UID -u SUDO_UID {4} \"$@\"\n",
                  launches_.string(), host.mounts().pid(), host.netns_id(), before, program));
  ::chmod(program_.c_str(), 0755);
}

std::vector<pid_t> RoadHelper::launches() const {
  std::vector<pid_t> pids;
  std::ifstream in(launches_);
  for (std::string line; std::getline(in, line);) {
    pids.push_back(std::stoi(line));
  }
  return pids;
}

std::string RoadHelper::logs() const {
  // Going through the mount holder's /proc root shows the private host's files without entering
  // its namespace.
  const fs::path logs = fmt::format("/proc/{}/root/var/log/quorvanet", road_.host().mounts().pid());
  return fmt::format("helper.log:\n{}\nservice.log:\n{}",
                     read_file(logs / "helper.log").value_or(""),
                     read_file(logs / "service.log").value_or(""));
}

}  // namespace qn::backend::test
