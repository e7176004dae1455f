#pragma once

// What opens a web page in the user's browser: the sign-in page and the payment
// pages.

#include <string>

#include "base/error.hpp"

namespace qn::api {

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // Blocks until the browser has been asked to show `url`; fails when it could not.
  virtual Result<void> open(const std::string& url) = 0;
};

}  // namespace qn::api
