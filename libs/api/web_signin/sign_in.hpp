#pragma once

// Sign-in in the user's browser: a one-shot listener on 127.0.0.1, the web site's
// desktop sign-in page opened with its port and a PKCE challenge, and a blocking
// wait for the browser to come back with a grant or an error.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/browser_opener.hpp"
#include "api/host_state.hpp"
#include "api/web_signin/callback.hpp"
#include "api/web_signin/error.hpp"
#include "api/xdg_opener.hpp"
#include "base/random.hpp"

namespace qn::api::web_signin {

// What the caller exchanges for a session token (ApiClient::auth_desktop).
struct WebSignInGrant {
  std::string grant;     // 64 lower-case hexadecimal characters
  std::string verifier;  // the PKCE verifier of the same sign-in
  friend bool operator==(const WebSignInGrant&, const WebSignInGrant&) = default;
};

struct SignInOptions {
  std::shared_ptr<BrowserOpener> opener = std::make_shared<XdgOpener>();
  std::shared_ptr<RandomSource> random = std::make_shared<OsRandom>();
  std::function<MonoTime()> now = [] { return std::chrono::steady_clock::now(); };
};

// The sign-in page: "{web_base}/auth/desktop/?port={}&challenge={}", trailing "/"
// of the base removed.
std::string desktop_auth_url(std::string_view web_base, std::uint16_t port,
                             std::string_view challenge);

// Blocks until the browser brings a decision, `cancel` (never null; another thread
// may set it) is seen set, between connections and at least every 100 ms, or
// `limit` has passed.
std::expected<WebSignInGrant, WebSignInError> sign_in(
    std::string_view web_base, const SignInPageTexts& texts,
    std::shared_ptr<const std::atomic<bool>> cancel, std::chrono::steady_clock::duration limit,
    SignInOptions options = {});

}  // namespace qn::api::web_signin
