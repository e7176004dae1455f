#pragma once

// The default browser opener: the desktop's xdg-open, given nothing but a plain
// web address.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "api/browser_opener.hpp"
#include "base/process.hpp"

namespace qn::api {

struct XdgOpenerOptions {
  std::string program = "/usr/bin/xdg-open";
  // Set on top of the process environment.
  std::vector<EnvVar> extra_env;
};

// How long open() waits for xdg-open to end: it may wait for a browser it started,
// so one still running then is taken as having opened the page.
inline constexpr std::chrono::seconds kXdgOpenWait{2};

class XdgOpener final : public BrowserOpener {
 public:
  explicit XdgOpener(XdgOpenerOptions options = {}) : options_(std::move(options)) {}

  // Fails for an address open_in_browser_allowed() refuses, without starting
  // anything, and when xdg-open cannot be started or ends with a failure.
  Result<void> open(const std::string& url) override;

 private:
  const XdgOpenerOptions options_;
};

// "http://" or "https://" (either case), and no byte below 0x21 nor 0x7F: xdg-open
// would take anything else for a file, an option or a second word.
bool open_in_browser_allowed(std::string_view url);

}  // namespace qn::api
