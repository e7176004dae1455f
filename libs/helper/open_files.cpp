/*
 * Reads the process's descriptor limits, works out a target and writes back the pair with only the
 * soft limit changed.
 */
#include "helper/open_files.hpp"

#include <sys/resource.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "helper/log_targets.hpp"

namespace qn::helper {

namespace {

constexpr rlim_t open_files_target = 10240;

}  // namespace

void raise_open_files_limit() {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) {
    return;
  }
  // With a hard limit of 4096 the target is 4096, so a soft limit of 1024 rises to that, not to
  // 10240.
  const rlim_t target = limits.rlim_max == RLIM_INFINITY
                            ? open_files_target
                            : std::min(limits.rlim_max, open_files_target);
  if (limits.rlim_cur >= target) {
    return;
  }
  const rlim_t old = limits.rlim_cur;
  limits.rlim_cur = target;
  if (::setrlimit(RLIMIT_NOFILE, &limits) != 0) {
    QN_WARN(log_target, "could not raise the open-files limit from {}: {}", old,
            Error::last_os_error());
    return;
  }
  QN_INFO(log_target, "open-files limit raised {} -> {}", old, target);
}

}  // namespace qn::helper
