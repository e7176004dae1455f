/*
 * Builds a private network and mount namespace, then starts programs inside them. The constructor
 * puts a tmpfs over /run and a resolver file of the test's own over /etc/resolv.conf, and sets the
 * ready flag only when both are in place, so callers check it before starting anything. Every
 * command line begins with the mount namespace's exec prefix, which carries the program into both
 * namespaces.
 */
#include "helper/tests/support/privileged_rig.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qn::helper::test {

// `mounts_` is built from `net_`, which works because the class declares `net_` first.
PrivilegedRig::PrivilegedRig() : mounts_(net_) {
  if (!mounts_ || !mounts_.tmpfs("/run")) {
    ADD_FAILURE() << "no private /run";
    return;
  }
  resolv_ = dir_.write("resolv.conf", "nameserver 192.0.2.53\n");
  if (!mounts_.bind(resolv_.string(), "/etc/resolv.conf")) {
    ADD_FAILURE() << "no private resolver file";
    return;
  }
  ready_ = true;
}

std::optional<qn::test::Process> PrivilegedRig::start(const std::string& mode,
                                                      const std::vector<std::string>& args,
                                                      const std::vector<std::string>& env) const {
  struct stat ns {};
  // The inode number of the namespace file identifies the namespace, and "net:[inode]" is the form
  // the kernel's own /proc/self/ns/net link has.
  EXPECT_EQ(::stat(fmt::format("/var/run/netns/{}", net_.name()).c_str(), &ns), 0);
  struct stat file {};
  EXPECT_EQ(::stat(resolv_.c_str(), &file), 0);
  std::vector<std::string> argv = mounts_.exec_prefix();
  // The uids that pkexec or sudo left in the test's environment are removed first. Entries of
  // `env` come after, so a test can still set either one itself.
  argv.insert(argv.end(), {"env", "-u", "PKEXEC_UID", "-u", "SUDO_UID"});
  argv.insert(argv.end(), env.begin(), env.end());
  // The resolver file goes along as "device:inode". A bind mount shows the same inode, so the pair
  // also matches /etc/resolv.conf as seen inside.
  argv.insert(argv.end(), {QN_HELPER_RUN, mode, fmt::format("net:[{}]", ns.st_ino),
                           fmt::format("{}:{}", file.st_dev, file.st_ino)});
  argv.insert(argv.end(), args.begin(), args.end());
  auto p = qn::test::Process::spawn(std::move(argv));
  if (!p) {
    ADD_FAILURE() << fmt::format("{:#}", p.error());
    return std::nullopt;
  }
  return std::move(*p);
}

std::vector<std::string> PrivilegedRig::python_argv(const std::string& script,
                                                    std::vector<std::string> args,
                                                    std::optional<unsigned> uid) const {
  std::vector<std::string> argv = mounts_.exec_prefix();
  if (uid) {
    // The uid changes after the exec prefix, since entering namespaces needs privileges that
    // setpriv gives up. The "--" ends setpriv's own options.
    argv.insert(argv.end(), {"setpriv", fmt::format("--reuid={}", *uid),
                             fmt::format("--regid={}", *uid), "--clear-groups", "--"});
  }
  argv.insert(argv.end(), {qn::test::kPython, "-c", script});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

qn::test::ProcessResult PrivilegedRig::python(const std::string& script,
                                              std::vector<std::string> args,
                                              std::optional<unsigned> uid) const {
  return qn::test::run_process(python_argv(script, std::move(args), uid), {},
                               std::chrono::seconds(60));
}

std::optional<qn::test::Process> PrivilegedRig::start_python(const std::string& script,
                                                             std::vector<std::string> args,
                                                             std::optional<unsigned> uid) const {
  auto p = qn::test::Process::spawn(python_argv(script, std::move(args), uid));
  if (!p) {
    ADD_FAILURE() << fmt::format("{:#}", p.error());
    return std::nullopt;
  }
  return std::move(*p);
}

}  // namespace qn::helper::test
