#pragma once

// What the sign-in form does with what was typed: the checks before a sign-in or
// registration, the pairing code's normal form, and the commands it posts.

#include <string>
#include <string_view>
#include <variant>

#include "backend/messages.hpp"
#include "gui/shell/app.hpp"

namespace quorvanet::gui {

// The key of the message under the fields, or the command to post.
using SignInCheck = std::variant<std::string_view, qn::backend::command::SignIn>;

// The e-mail trimmed, the password as typed; the length and the confirmation count
// only when creating an account.
SignInCheck check_sign_in(const LoginForm& form);

// '-', digits and ASCII letters, upper-cased, at most 12.
std::string normalize_pairing_code(std::string_view text);
inline constexpr std::size_t pairing_code_length = 12;

// The submits: the message or the request in flight; without a back end (screenshot
// mode) nothing is sent and the form is not left busy.
void submit_sign_in(App& app);
void submit_pairing_code(App& app);
// Opens the browser sign-in with the result page's texts, or cancels a running one.
void press_google(App& app);

}  // namespace quorvanet::gui
