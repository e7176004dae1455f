// Installing and removing the tunnel service at the user's request, for real: the
// built quorvanet run in its installer and remover modes, as root and so without
// pkexec, in the test's own service rig. The task starts pool threads and the
// program, so the case runs again as a whole process inside the rig.

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <optional>
#include <string>
#include <vector>

#include "backend/service_manage.hpp"
#include "base/file.hpp"
#include "base/log_capture.hpp"
#include "helper/service_install.hpp"
#include "support/backend_harness.hpp"
#include "tests/fixtures/run_task.hpp"
#include "tests/fixtures/service_rig.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
using qn::test::ServiceRig;
using qn::test::SystemctlStandIn;

const char* const kInstallCalls =
    "daemon-reload\nenable quorvanetd.service\nrestart quorvanetd.service\n";
const char* const kRemoveCalls = "disable --now quorvanetd.service\ndaemon-reload\n";

BackendEvent service_status(std::optional<std::string> message, bool installed, bool busy) {
  return event::ServiceStatus{std::move(message), installed, busy};
}

// Each request in turn on one context, as the user would make them.
void manage_in_turn(const SystemctlStandIn& systemctl) {
  struct Step {
    const char* name;
    bool install;
    const char* fail;  // the stand-in's order
    bool installed_before;
    bool installed_after;
    std::optional<std::string> message;
    std::vector<std::string> warnings;
    const char* calls;
    bool unit_after;  // a unit file naming this user as its owner is there
  };
  const Step steps[] = {
      {"removal with nothing installed",
       false,
       "",
       false,
       false,
       std::nullopt,
       {},
       kRemoveCalls,
       false},
      {"install", true, "", false, true, std::nullopt, {}, kInstallCalls, true},
      {"enable fails",
       true,
       "enable",
       true,
       true,
       "exited with status 1",
       {" WARN  quorvanet::backend: service --install-service: exited with status 1"},
       "daemon-reload\nenable quorvanetd.service\n",
       true},
      {"removal of the installed service",
       false,
       "",
       true,
       false,
       std::nullopt,
       {},
       kRemoveCalls,
       false},
  };
  const qn::test::TempDir cache;
  BackendOptions options;
  options.cache_dir = cache.path();
  options.service_installer = QUORVANET_PROGRAM;
  asio::io_context io;
  test::ContextRig rig(io, std::move(options));
  const std::string owned_unit = helper::service_unit_text(::getuid());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    systemctl.fail(step.fail);
    const log::Capture capture(log::Level::Warn);
    ASSERT_TRUE(qn::test::run_to_end(io, service_install_task(rig.ctx, step.install), 60s))
        << "the task did not end";
    EXPECT_TRUE(rig.tap.expect_events({service_status(std::nullopt, step.installed_before, true),
                                       service_status(step.message, step.installed_after, false)}));
    EXPECT_TRUE(rig.tap.expect_quiet(0ms));
    std::vector<std::string> warnings;
    for (const auto& line : capture.lines()) {
      const auto level = line.find(" WARN ");
      warnings.push_back(level == std::string::npos ? line : line.substr(level));
    }
    EXPECT_EQ(warnings, step.warnings);
    EXPECT_EQ(systemctl.calls(), step.calls);
    EXPECT_EQ(read_file(helper::service_unit_file).value_or(""), step.unit_after ? owned_unit : "");
  }
}

TEST(ServiceManageNetns, TheBuiltProgramInstallsFailsAndRemoves) {
  if (const auto systemctl = ServiceRig::inside()) {
    manage_in_turn(*systemctl);
    return;
  }
  if (auto reason = qn::test::Netns::skip_reason()) {
    GTEST_SKIP() << *reason;
  }
  const ServiceRig rig;
  ASSERT_TRUE(rig.ready());
  rig.rerun_inside();
}

}  // namespace
}  // namespace qn::backend
