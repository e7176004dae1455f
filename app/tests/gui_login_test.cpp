// The sign-in card: its checks and posts through channels the test holds, and
// whole headless frames of it clicked, typed into and confirmed with Enter.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gui/screens/login/login_form.hpp"
#include "gui/shell/content.hpp"
#include "gui/widgets/sense.hpp"
#include "tests/app_rig.hpp"
#include "tests/widget_rig.hpp"

namespace quorvanet::gui {
namespace {

namespace cmd = qn::backend::command;
using qn::backend::BackendCommand;

// Drives the sign-in form on two levels. The plain tests fill app.login by hand, call the submit
// functions and compare the message, the busy flag and the commands that reached the rig. The
// LoginCard tests go through drawn frames instead: a frame records where each item lies, a click
// aims at the recorded place, and typed text goes to the field clicked before. sent() hands over
// what was posted since the previous call, so reading it after start-up leaves later reads with
// just the steps in between.
constexpr const char* fill_fields = "Please fill in all fields";

// One form state and its outcome. In each row exactly one of error and sent is set: a refused form
// posts nothing, an accepted one shows no message.
struct ValidationRow {
  const char* name;
  bool register_mode;
  const char* email;
  const char* password;
  const char* confirm;
  std::optional<std::string> error;  // shown under the fields
  std::optional<cmd::SignIn> sent;   // or posted
};

TEST(SignInForm, ChecksInOrderThenPostsTheTrimmedEmailAndThePasswordAsTyped) {
  // The e-mail is trimmed before the test for emptiness, so three spaces count as an empty field,
  // while the password " pw " keeps its spaces. Length is counted in characters: "ääääää" is
  // twelve bytes in UTF-8 but passes the minimum of six, which applies to new accounts only.
  const ValidationRow rows[] = {
      {"an e-mail of spaces", false, "   ", "pw", "", fill_fields, std::nullopt},
      {"no password", false, "a@b", "", "", fill_fields, std::nullopt},
      {"spaces around the e-mail go, the password's stay", false, "  a@b  ", " pw ", "",
       std::nullopt, cmd::SignIn{"a@b", " pw ", false}},
      {"Unicode spaces are trimmed too", false, "\u3000a@b\u00A0", "pw", "", std::nullopt,
       cmd::SignIn{"a@b", "pw", false}},
      {"signing in takes a one-character password", false, "a@b", "x", "", std::nullopt,
       cmd::SignIn{"a@b", "x", false}},
      {"five characters are too few for an account", true, "a@b", "12345", "12345",
       "Password must be at least 6 characters", std::nullopt},
      {"six two-byte characters are six", true, "a@b", "ääääää", "ääääää", std::nullopt,
       cmd::SignIn{"a@b", "ääääää", true}},
      {"passwords that differ in case differ", true, "a@b", "Secret1", "secret1",
       "Passwords do not match", std::nullopt},
      {"an empty confirmation comes before the length", true, "a@b", "abc", "", fill_fields,
       std::nullopt},
  };
  for (const ValidationRow& row : rows) {
    SCOPED_TRACE(row.name);
    test::StartRig rig;
    App app = rig.start();
    // Drops whatever start-up posted, or it would show up in the final comparison.
    rig.sent();
    app.lang = Lang::En;
    app.login.register_mode = row.register_mode;
    app.login.email = row.email;
    app.login.password = row.password;
    app.login.confirm_password = row.confirm;
    // A stale message shows that a submit replaces the old error or, when the form is accepted,
    // clears it.
    app.login.error = "an earlier message";
    submit_sign_in(app);
    EXPECT_EQ(app.login.error, row.error);
    EXPECT_EQ(app.login.busy, row.sent.has_value());
    std::vector<BackendCommand> want;
    if (row.sent) {
      want.emplace_back(*row.sent);
    }
    EXPECT_EQ(rig.sent(), want);
  }
}

TEST(SignInForm, WithoutABackEndNothingIsLeftInFlight) {
  test::StartRig rig;
  entry::LaunchValues launch;
  // A screenshot launch leaves the app with no back end to answer. The fields are valid, so it is
  // not a failed check that keeps busy false below.
  launch.screenshot = entry::ScreenshotJob{"/nowhere/shot.png", "login"};
  App app = rig.start(launch);
  app.login.email = "a@b";
  app.login.password = "pw";
  submit_sign_in(app);
  EXPECT_FALSE(app.login.busy);
  EXPECT_FALSE(app.login.error);
  app.login.code = "AB12";
  submit_pairing_code(app);
  EXPECT_FALSE(app.login.busy);
}

TEST(SignInForm, PairingCodeKeepsTwelveOfItsCharacters) {
  struct Case {
    const char* typed;
    const char* kept;
  };
  // Unwanted characters go first and the cut to twelve comes last. The first twelve typed
  // characters of the first sample include a space and would leave only eleven, while dropping the
  // space first keeps AB-12CD34567. The hyphen stays and counts towards the twelve.
  const Case cases[] = {
      {"ab-12 cd3456789xyz", "AB-12CD34567"}, {"äö zz", "ZZ"}, {"-_.+09", "-09"}, {"", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_pairing_code(c.typed), c.kept) << c.typed;
  }
}

// The card in headless frames: an App on test-held channels, the rects of what
// each frame sensed, the pointer and keys by hand.
class LoginCard : public ::testing::Test {
 protected:
  // rig is declared before app, so it is ready when app is built from it. The closing frame()
  // gives the first click() rects to aim at.
  LoginCard() : app(rig.start()) {
    rig.sent();
    app.lang = Lang::En;
    item_rects_for_test().enabled = true;
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_V] = paste_key;
    // ImGui takes a plain function pointer here, so the lambda cannot capture the fixture; that is
    // why clipboard is static.
    io.GetClipboardTextFn = [](void*) { return clipboard; };
    ImGui::GetStyle().ItemSpacing = {0, 0};  // as the client's theme has it
    frame();
  }
  ~LoginCard() override { item_rects_for_test().enabled = false; }

  void frame() {
    widgets.frame([&] { login_frame(app, window, card, 22, 18, false, true); });
  }
  Rect rect(std::string_view id) {
    const auto found = item_rects_for_test().find(id);
    EXPECT_TRUE(found) << id;
    return found.value_or(Rect{});
  }
  // Aims at the place recorded by the last frame, so a test that changes app.login by hand must
  // call frame() first. Afterwards the pointer is parked outside the card and one more frame lays
  // out what the click changed.
  void click(std::string_view id) {
    const ImVec2 at = rect(id).center();

    widgets.click(at, [&] { login_frame(app, window, card, 22, 18, false, true); });
    test::HeadlessFrame::pointer({1, 1}, false);
    frame();
  }
  void type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    frame();
  }
  // ImGui sees a key press as a change between two frames, so down and up each get their own.
  void press(int key) {
    test::HeadlessFrame::key(key, true);
    frame();
    test::HeadlessFrame::key(key, false);
    frame();
  }
  void paste(const char* text) {
    clipboard = text;
    // Ctrl stays down through both frames of the press and must be released after it: ImGui's text
    // fields ignore typed characters while it is held.
    ImGui::GetIO().KeyCtrl = true;
    press(paste_key);
    ImGui::GetIO().KeyCtrl = false;
  }
  std::vector<BackendCommand> sent() { return rig.sent(); }

  static constexpr int paste_key = 86;
  static inline const char* clipboard = "";
  const Rect card{{180, 20}, {620, 580}};
  test::StartRig rig;
  App app;
  test::WidgetRig widgets;
  test::CountingWindow window;
};

TEST_F(LoginCard, EnterSubmitsFromTheEmailFieldOnlyWhenSigningIn) {
  struct Case {
    bool register_mode;
    const char* field;
    bool submits;
  };
  const Case cases[] = {{false, "login-email", true},
                        {false, "login-password", true},
                        {true, "login-email", false},
                        {true, "login-password", true},
                        {true, "login-confirm", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.field << (c.register_mode ? " creating" : " signing in"));
    // A fresh form removes the message of the row before, which would otherwise look like a
    // submit.
    app.login = LoginForm{};
    app.login.register_mode = c.register_mode;
    frame();
    click(c.field);
    press(test::enter_key);
    // Empty fields: a submit shows the message, no submit shows nothing.
    EXPECT_EQ(app.login.error.has_value(), c.submits);
  }
}

TEST_F(LoginCard, EnterWhileBusySendsNothingAgain) {
  app.login.email = "a@b";
  app.login.password = "pw";
  click("login-password");
  press(test::enter_key);
  EXPECT_EQ(sent(), (std::vector<BackendCommand>{cmd::SignIn{"a@b", "pw", false}}));
  ASSERT_TRUE(app.login.busy);
  click("login-password");
  press(test::enter_key);
  click("Loading…");
  EXPECT_EQ(sent(), std::vector<BackendCommand>{});
}

TEST_F(LoginCard, EditingTheEmailOrPasswordClearsTheMessageTheConfirmationDoesNot) {
  app.login.register_mode = true;
  for (const char* field : {"login-confirm", "login-email", "login-password"}) {
    SCOPED_TRACE(field);
    app.login.error = "Passwords do not match";
    frame();
    click(field);
    type("x");
    EXPECT_EQ(app.login.error.has_value(), std::string_view(field) == "login-confirm");
  }
}

TEST_F(LoginCard, WhileBusyOnlyGoogleAndTheWayBackFromANewAccountWork) {
  app.login.busy = true;
  frame();
  for (const char* disabled : {"Loading…", "Sign up", "I have a code"}) {
    click(disabled);
  }
  EXPECT_FALSE(app.login.register_mode);
  EXPECT_FALSE(app.login.code_mode);
  click("Continue with Google");
  // One command for four clicks: the three disabled items posted nothing, and Google still works
  // while busy.
  const auto google = sent();
  ASSERT_EQ(google.size(), 1U);
  const auto& texts = std::get<cmd::SignInWithBrowser>(google[0]).texts;
  EXPECT_EQ(texts.done_title, "You're signed in");
  EXPECT_EQ(texts.failed, "Sign-in failed. Return to Quorvanet for details.");

  // busy is still true here, so the switch back to signing in works during a wait.
  app.login.register_mode = true;
  app.login.error = "message";
  frame();
  click("login-switch");
  EXPECT_FALSE(app.login.register_mode);
  EXPECT_FALSE(app.login.error);

  // The same id now belongs to the code form's back link, which does not react while busy.
  app.login.code_mode = true;
  frame();
  click("login-switch");
  EXPECT_TRUE(app.login.code_mode);  // the code's back link waits for the answer
}

TEST_F(LoginCard, GoogleWhileWaitingCancelsAndModeSwitchesKeepTheTexts) {
  app.login.google_waiting = true;
  frame();
  click("Continue in your browser…");
  EXPECT_EQ(sent(), std::vector<BackendCommand>{cmd::CancelBrowserSignIn{}});

  app.login.email = "kept@example.com";
  app.login.error = "message";
  frame();  // the message moves the buttons down
  click("Sign up");
  EXPECT_TRUE(app.login.register_mode);
  EXPECT_FALSE(app.login.error);
  EXPECT_EQ(app.login.email, "kept@example.com");
}

TEST_F(LoginCard, TheCodeFieldNormalisesAPasteInItsOwnBufferAndEnterSignsIn) {
  app.login.code_mode = true;
  frame();
  click("Sign in");  // disabled while the field is empty
  EXPECT_EQ(sent(), std::vector<BackendCommand>{});
  click("login-code");
  paste("ab-12 cd3456789xyz");
  EXPECT_EQ(app.login.code, "AB-12CD34567");
  type("q");  // a thirteenth character is cut again
  EXPECT_EQ(app.login.code, "AB-12CD34567");
  press(test::enter_key);
  EXPECT_EQ(sent(), std::vector<BackendCommand>{cmd::SignInWithCode{"AB-12CD34567"}});
  EXPECT_TRUE(app.login.busy);
}

}  // namespace
}  // namespace quorvanet::gui
