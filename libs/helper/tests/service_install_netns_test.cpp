// Installing and removing the tunnel service inside the test's own service rig:
// tmpfs over /usr/local and /etc/systemd/system, and a systemctl stand-in that
// records its arguments and fails or dies when told.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/environment.hpp"
#include "base/file.hpp"
#include "helper/service_install.hpp"
#include "tests/fixtures/service_rig.hpp"

namespace qn::helper {
namespace {

using qn::test::Netns;
using qn::test::ServiceRig;

// One line per systemctl call, in order. The reload comes first so that systemd knows the new unit
// file before it is enabled and restarted.
const char* const kInstallCalls =
    "daemon-reload\nenable quorvanetd.service\nrestart quorvanetd.service\n";
// For removal the reload comes last, once the unit file is gone, so that systemd forgets it.
const char* const kRemoveCalls = "disable --now quorvanetd.service\ndaemon-reload\n";

// A file that cannot be read gives an empty text, so the comparison using it fails and the test
// goes on. The qualified name inside is needed to reach the library's function instead of this
// one.
std::string read_file(const std::filesystem::path& path) {
  return qn::read_file(path).value_or("");
}

// The mask removes the file-type bits and keeps the permission, set-id and sticky bits, so the
// result compares directly with values such as 0644. If stat fails, the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class ServiceInstallNetns : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the tests can use the
  // rig without checking it.
  void SetUp() override {
    if (auto reason = Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    rig_.emplace();
    ASSERT_TRUE(rig_->ready());
  }

  void guarded(const std::function<void()>& body) { rig_->guarded(body); }
  std::string calls() { return rig_->systemctl().calls(); }
  void fail(const std::string& how) { rig_->systemctl().fail(how); }

  // Optional so that the rig is built after the skip check and not together with the fixture.
  std::optional<ServiceRig> rig_;
};

TEST_F(ServiceInstallNetns, CopyAndUnitForTheOwnerItFinds) {
  using Vars = MapEnvironment::Vars;
  struct Case {
    const char* name;
    std::optional<std::uint32_t> option;
    Vars vars;
    std::optional<std::uint32_t> owner;  // named in the unit
  };
  // The option wins over the environment: 1000 is named although SUDO_UID says 1001. Without the
  // option, the user behind sudo or pkexec is taken, and with neither the unit names no owner.
  const Case cases[] = {
      {"--owner-uid", 1000, Vars{{"SUDO_UID", "1001"}}, 1000},
      {"no owner", std::nullopt, Vars{}, std::nullopt},
      {"sudo's user", std::nullopt, Vars{{"SUDO_UID", "1000"}}, 1000},
      {"pkexec's user", std::nullopt, Vars{{"PKEXEC_UID", "1002"}}, 1002},
  };
  const std::string own = read_file("/proc/self/exe");
  const auto copy_dir = service_program_copy.parent_path();
  guarded([&] {
    // With no mask, the modes asked for at creation take effect in full, so a file or directory
    // created too open would show up in the checks below.
    const mode_t saved = ::umask(0);  // this thread's own: it unshared its fs context
    // A temporary left by an interrupted installation is overwritten.
    std::filesystem::create_directories(copy_dir);
    std::ofstream(copy_dir / ".quorvanet.new") << "stale";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The installer is handed a pointer to this environment, so it has to be declared first and
      // outlive the installer.
      const MapEnvironment env(c.vars);
      const ServiceInstaller installer(ServiceInstallOptions{.environment = &env});
      const auto installed = installer.install_service_unit(c.option);
      ASSERT_TRUE(installed) << installed.error().full();
      EXPECT_EQ(read_file(service_unit_file), service_unit_text(c.owner));
      EXPECT_EQ(mode_of(service_unit_file), 0644u);
      // Compared through EXPECT_TRUE so that a mismatch does not print two whole program files.
      if (&c == &cases[0]) {  // the same copy every time: its bytes are read once
        EXPECT_TRUE(read_file(service_program_copy) == own) << "the copy differs";
      }
      EXPECT_EQ(mode_of(service_program_copy), 0755u);
      EXPECT_EQ(mode_of(copy_dir), 0755u);
      EXPECT_FALSE(std::filesystem::exists(copy_dir / ".quorvanet.new"));
      // Counts the directory's entries. Exactly one means that the unit file is there with no
      // temporary left beside it.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator("/etc/systemd/system"),
                              std::filesystem::directory_iterator()),
                1);
      // Each round expects just its own three calls, so calls() has to hand back what was recorded
      // since it was last asked.
      EXPECT_EQ(calls(), kInstallCalls);
      EXPECT_TRUE(service_installed());
    }
    ::umask(saved);
  });
}

// The failing call itself is recorded and the ones after it are not: a failed enable leaves two
// lines, without the restart. The error text tells an exit status from a death by signal.
TEST_F(ServiceInstallNetns, AFailingSystemctlStopsTheInstallation) {
  const ServiceInstaller installer;
  fail("enable");
  guarded([&] {
    const auto installed = installer.install_service_unit(1000);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().full(),
              "/usr/bin/systemctl enable quorvanetd.service failed (exit status: 1)");
  });
  EXPECT_EQ(calls(), "daemon-reload\nenable quorvanetd.service\n");
  fail("kill daemon-reload");
  guarded([&] {
    const auto installed = installer.install_service_unit(1000);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().full(),
              "/usr/bin/systemctl daemon-reload failed (signal: 9 (SIGKILL))");
    // What was done before the failure stays.
    EXPECT_TRUE(service_installed());
    EXPECT_EQ(read_file(service_unit_file), service_unit_text(1000));
  });
  EXPECT_EQ(calls(), "daemon-reload\n");
}

// Installation stops at the first failure, but removal carries on, and it returns nothing that
// could report one.
TEST_F(ServiceInstallNetns, RemovalTriesEveryStep) {
  const ServiceInstaller installer;
  guarded([&] {
    // Nothing installed: the same calls, and nothing appears.
    installer.uninstall_service_unit();
    EXPECT_FALSE(service_installed());
    EXPECT_FALSE(std::filesystem::exists(service_program_copy.parent_path()));
  });
  EXPECT_EQ(calls(), kRemoveCalls);

  guarded([&] {
    ASSERT_TRUE(installer.install_service_unit(std::nullopt));
    // The copy alone counts as installed.
    std::filesystem::remove(service_unit_file);
    EXPECT_TRUE(service_installed());
    ASSERT_TRUE(installer.install_service_unit(std::nullopt));
  });
  // Two installations ran since the calls were last read, so the sequence appears twice.
  EXPECT_EQ(calls(), std::string(kInstallCalls) + kInstallCalls);

  // Even when disabling fails, the unit file, the copy and its directory must go and the reload
  // must still be made.
  fail("disable");
  guarded([&] {
    installer.uninstall_service_unit();
    EXPECT_FALSE(std::filesystem::exists(service_unit_file));
    EXPECT_FALSE(service_installed());
    EXPECT_FALSE(std::filesystem::exists(service_program_copy.parent_path()));
  });
  EXPECT_EQ(calls(), kRemoveCalls);
}

}  // namespace
}  // namespace qn::helper
