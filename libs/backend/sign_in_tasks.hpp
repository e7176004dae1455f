#pragma once

// Signing in: with e-mail and password (or a new registration), with a pairing code
// from another of the user's devices, or through the web site in the browser. All
// end in finish_sign_in, which hands the token to the API client, tells the client
// and loads the account.

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "api/browser_opener.hpp"
#include "api/records/account.hpp"
#include "api/web_signin/sign_in.hpp"
#include "backend/context.hpp"
#include "backend/messages.hpp"

namespace qn::backend {

// Any failure is SignInFailed with its text, after the session-rejection rule.
asio::awaitable<void> sign_in_task(std::shared_ptr<BackendContext> ctx, command::SignIn request);
asio::awaitable<void> pair_sign_in_task(std::shared_ptr<BackendContext> ctx,
                                        command::SignInWithCode code);

// Failures are GoogleFailed or GoogleError notices, a cancel is silent; the last
// event on every path is SignInBusy(false). `cancel` is read only while the
// listener waits: one set during the grant exchange does not stop the sign-in.
asio::awaitable<void> browser_sign_in_task(std::shared_ptr<BackendContext> ctx,
                                           api::web_signin::SignInPageTexts texts,
                                           std::shared_ptr<const std::atomic<bool>> cancel);

// The blocking job of the browser sign-in: the callback listener and its wait for
// the browser. Holds the flag and values only, never the back end's context.
std::expected<api::web_signin::WebSignInGrant, api::web_signin::WebSignInError> web_sign_in_task(
    const std::string& web_base, const api::web_signin::SignInPageTexts& texts,
    std::shared_ptr<const std::atomic<bool>> cancel, std::chrono::milliseconds limit,
    std::shared_ptr<api::BrowserOpener> opener);

// SignedIn with the token and the e-mail, then the account refresh to its end.
asio::awaitable<void> finish_sign_in(std::shared_ptr<BackendContext> ctx, api::AuthResponse reply);

}  // namespace qn::backend
