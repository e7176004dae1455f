/*
 * Checks and normalises what was typed into the sign-in form and posts the matching command to the
 * back end. A submit either leaves a translated message in the form or goes through one shared
 * step that marks the form busy and sends. The browser sign-in bypasses that step and leaves the
 * busy flag alone.
 */
#include "gui/screens/login/login_form.hpp"

#include "base/text.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

namespace cmd = qn::backend::command;

constexpr std::size_t min_password_length = 6;

bool is_code_char(char c) {
  return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Sent: busy until the back end answers; nothing to wait for without one.
void start_request(App& app, qn::backend::BackendCommand command) {
  // This only sets the flag for the wait; nothing here clears it once a command has been sent.
  app.login.busy = true;
  app.login.error.reset();
  if (!app.backend) {
    app.login.busy = false;
    return;
  }
  app.send(std::move(command));
}

}  // namespace

SignInCheck check_sign_in(const LoginForm& form) {
  const std::string_view email = qn::trim_white_space(form.email);
  const bool registering = form.register_mode;
  // The checks run from missing fields to length to mismatch, and only the first failure is
  // reported.
  if (email.empty() || form.password.empty() || (registering && form.confirm_password.empty())) {
    return "err_fill_fields";
  }
  // Counted in code points, not bytes: three two-byte letters are 3 here, not 6.
  if (registering && qn::code_point_count(form.password) < min_password_length) {
    return "err_password_length";
  }
  if (registering && form.password != form.confirm_password) {
    return "err_password_mismatch";
  }
  return cmd::SignIn{std::string(email), form.password, registering};
}

std::string normalize_pairing_code(std::string_view text) {
  std::string code;
  for (const char c : text) {
    // The limit counts kept characters, so dropped ones use up no room: "ab 12-cd" becomes
    // "AB12-CD".
    if (code.size() == pairing_code_length) {
      break;
    }
    if (is_code_char(c)) {
      code.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
  }
  return code;
}

void submit_sign_in(App& app) {
  auto checked = check_sign_in(app.login);
  // The variant holds a key, not a text, so the message is translated here into the language of
  // the moment.
  if (const auto* key = std::get_if<std::string_view>(&checked)) {
    app.login.error = i18n::tr(app.lang, *key);
    return;
  }
  start_request(app, std::move(std::get<cmd::SignIn>(checked)));
}

void submit_pairing_code(App& app) {
  start_request(app, cmd::SignInWithCode{std::string(qn::trim_white_space(app.login.code))});
}

void press_google(App& app) {
  // The same button starts and cancels, depending on this flag, which is only read here.
  if (app.login.google_waiting) {
    app.send(cmd::CancelBrowserSignIn{});
    return;
  }
  // Looked up at the click: the page speaks the language chosen now.
  auto text = [&](std::string_view key) { return std::string(i18n::tr(app.lang, key)); };
  app.send(cmd::SignInWithBrowser{{text("oauth_done_title"), text("oauth_done_body"),
                                   text("oauth_cancelled"), text("oauth_failed")}});
}

}  // namespace quorvanet::gui
