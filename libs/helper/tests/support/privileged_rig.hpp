#pragma once

// A network namespace and a private mount namespace of the test's own (a tmpfs
// over /run, the test's resolver file over /etc/resolv.conf), where qn-helper-run
// runs the helper and service modes: whatever they change on the host stays in
// there.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::helper::test {

class PrivilegedRig {
 public:
  // Fails the test when a namespace cannot be set up; check ready().
  PrivilegedRig();
  bool ready() const { return ready_; }

  const qn::test::Netns& net() const { return net_; }
  const qn::test::MountNamespace& mounts() const { return mounts_; }
  const qn::test::TempDir& dir() const { return dir_; }

  // qn-helper-run MODE ARGS inside both namespaces, with `env` ("NAME=value") set.
  std::optional<qn::test::Process> start(const std::string& mode,
                                         const std::vector<std::string>& args,
                                         const std::vector<std::string>& env = {}) const;
  // argv inside both namespaces.
  qn::test::ProcessResult run(std::vector<std::string> argv) const { return mounts_.run(argv); }
  // A Python script inside both namespaces, as `uid` (setpriv) when given.
  qn::test::ProcessResult python(const std::string& script, std::vector<std::string> args,
                                 std::optional<unsigned> uid = std::nullopt) const;
  // The same, left running.
  std::optional<qn::test::Process> start_python(const std::string& script,
                                                std::vector<std::string> args,
                                                std::optional<unsigned> uid = std::nullopt) const;

 private:
  std::vector<std::string> python_argv(const std::string& script, std::vector<std::string> args,
                                       std::optional<unsigned> uid) const;

  qn::test::TempDir dir_;
  qn::test::Netns net_;
  qn::test::MountNamespace mounts_;
  std::filesystem::path resolv_;
  bool ready_ = false;
};

}  // namespace qn::helper::test
