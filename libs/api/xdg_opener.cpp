/*
 * Hands a web address to an external opener program and judges the result by how that program
 * ends. The address is checked before anything is started, and the wait is short because sign_in
 * calls this before it begins accepting.
 */
#include "api/xdg_opener.hpp"

#include <sys/wait.h>

#include <algorithm>

namespace qn::api {

namespace {
// ASCII case only: a scheme is ASCII.
bool has_scheme(std::string_view url, std::string_view scheme) {
  return url.size() >= scheme.size() &&
         std::ranges::equal(url.substr(0, scheme.size()), scheme, [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
         });
}
}  // namespace

bool open_in_browser_allowed(std::string_view url) {
  // Taking unsigned char matters: as a signed char, a byte from 0x80 up would be negative and
  // refused as below 0x21.
  return (has_scheme(url, "http://") || has_scheme(url, "https://")) &&
         std::ranges::none_of(url, [](unsigned char c) { return c < 0x21 || c == 0x7F; });
}

Result<void> XdgOpener::open(const std::string& url) {
  if (!open_in_browser_allowed(url)) {
    return Error::io(IoKind::InvalidInput, "not an http or https address");
  }
  const std::string argv[] = {"xdg-open", url};
  auto child = QN_TRY(start_program(options_.program, argv, options_.extra_env, Stdio::Null)
                          .context("start {}", options_.program));
  const auto status = QN_TRY(child.wait_for(kXdgOpenWait).context("wait for {}", options_.program));
  // An empty status means the wait ran out, which counts as success. The exit code is meaningful
  // only after a normal exit, so death by a signal is a failure too.
  if (status && !(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) {
    return io_other(fmt::format("{} ended with {}", options_.program, wait_status_text(*status)));
  }
  return {};  // a child still running goes to the reaper with `child`
}

}  // namespace qn::api
