// Signing in and connecting through the real window: qn-gui-run on scripted API
// servers with the mock tunnel, xdotool clicking and typing where the window says
// its items are, and the state, captures and recorded calls read back.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/theme/palette.hpp"
#include "tests/gui/client_window.hpp"

namespace quorvanet::gui {
namespace {

// No token line, so the client starts on the sign-in card. The fixed 960 x 600 size keeps item
// positions and pixel probes predictable.
constexpr const char* signed_out = "window = [960.0, 600.0]\n";
// The saved token skips the sign-in card, and the selected country lets one click on the power
// button connect without picking a server first.
constexpr const char* signed_in =
    "token = \"tok-start\"\nselected_country = \"DE\"\n"
    "window = [960.0, 600.0]\n";
// Typed into the form and later searched for in output and logs, so it has to be text that would
// not turn up there by chance.
constexpr const char* password = "sesame-471";

// The premium test expects this host name in the tunnel's recorded call, and both connecting tests
// wait for this country in the state, so a change here must be made there too.
const char* const connect_record =
    R"({"vless_uuid":"0b3c1f7e-0000-4000-8000-00000000c0de","country":"DE",)"
    R"("servers":[{"hostname":"192.0.2.7","vless_config":)"
    R"({"public_key":"pk","short_id":"0a1b","sni":"www.example.com"}}]})";

// Doubled braces are fmt's escape for literal ones, and a bool prints as true or false, which is
// valid JSON as it stands.
std::string status_json(bool premium) {
  return fmt::format(R"({{"is_active":true,"is_premium":{}}})", premium);
}

// Within a few steps per channel: software GL blends and rounds on its own.
bool near_in_rgb(Color got, Color want) {
  // Alpha is left out. With 6 steps, a wanted red of 150 accepts 144 to 156, so the connecting
  // disc (150) cannot pass for the connected one (104).
  auto close = [](int a, int b) { return std::abs(a - b) <= 6; };
  return close(got.r, want.r) && close(got.g, want.g) && close(got.b, want.b);
}

Color opaque_of(Color c) { return {c.r, c.g, c.b, 255}; }

// A file that cannot be opened reads as an empty string, so a missing config fails the token
// search instead of throwing.
std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SignInAndConnect : public ClientWindowTest {
 protected:
  void SetUp() override {
    ClientWindowTest::SetUp();
    // A skip in the base class only returns from the base's own SetUp. Without this check the
    // lines below would go on to use a display and service that may not have been started.
    if (IsSkipped()) {
      return;
    }
    if (auto why = xdotool_missing()) {
      GTEST_SKIP() << *why;
    }
    // Every path the start and a sign-in touch; the rest answers 404 quietly.
    api_->script("/v1/countries", {ScriptedReply::ok(R"({"countries":[{"country":"DE"}],)"
                                                     R"("default_country":"DE"})")});
    api_->script("/v1/user/profile", {ScriptedReply::ok(R"({"id":7,"email":"user@example.com"})")});
    // Premium is the default answer; a test that needs another one scripts the same path again
    // before it opens the window.
    api_->script("/v1/user/status", {ScriptedReply::ok(status_json(true))});
    api_->script("/v1/support/tickets", {ScriptedReply::ok(R"({"tickets":[]})")});
    api_->script("/v1/plans", {ScriptedReply::ok(R"({"plans":[]})")});
    api_->script("/v1/routing/rules", {ScriptedReply::ok(R"({"lists":[]})")});
    api_->script("/v1/app/update", {ScriptedReply::ok("null")});
    api_->script("/v1/connect", {ScriptedReply::ok(connect_record)});
  }

  static std::optional<std::string> xdotool_missing() {
    if (display_->run_client({"xdotool", "version"}).status != 0) {
      return "xdotool is not installed";
    }
    return std::nullopt;
  }

  // Matches by substring, so a prefix before the path or a query after it does not matter. The
  // order of arrival is kept.
  std::vector<qn::test::RecordedRequest> requests(std::string_view path) {
    std::vector<qn::test::RecordedRequest> out;
    for (auto& request : api_->requests()) {
      if (request.target.find(path) != std::string::npos) {
        out.push_back(std::move(request));
      }
    }
    return out;
  }

  // Nothing secret in what the program printed or logged.
  void expect_no_secrets(ClientWindow& window, const std::vector<std::string>& secrets) {
    std::vector<std::string> texts = {window.output()};
    for (const auto& entry : fs::recursive_directory_iterator(window.home())) {
      // Limiting the search to logs leaves out config.toml, which rightly holds the token after a
      // sign-in.
      if (entry.path().extension() == ".log") {
        texts.push_back(file_text(entry.path()));
      }
    }
    for (const auto& text : texts) {
      for (const auto& secret : secrets) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
      }
    }
  }

  // Each click gives its field the focus before typing. The focus ends in the password field, so a
  // caller can submit with Return or click the button.
  void sign_in_form(ClientWindow& window, const std::string& email) {
    click(window, "login-email");
    type(email);
    click(window, "login-password");
    type(password);
  }
};

TEST_F(SignInAndConnect, AWrongPasswordShowsTheServiceTextUnderTheFieldsUntilTyping) {
  // The delayed reply holds the request open long enough for the busy state and the button's
  // loading label to be seen.
  api_->script("/v1/auth/login",
               {ScriptedReply::text(401, R"({"ok":false,"error":"Wrong e-mail or password"})")
                    .delay_head(800ms)});
  auto window = open(signed_out);
  window->capture();
  sign_in_form(*window, "user@example.com");
  click(*window, "Sign in");
  EXPECT_NE(window->wait_for_state("busy=true").find("busy=true"), std::string::npos);
  EXPECT_TRUE(window->item("Loading…"));

  const std::string failed = window->wait_for_state("Wrong e-mail or password");
  // Read from the same state text as the error, so the message and the end of the busy phase are
  // seen together.
  EXPECT_NE(failed.find("busy=false"), std::string::npos) << failed;
  const auto message = window->item("Wrong e-mail or password");
  const auto field = window->item("login-password");
  const auto button = window->item("Sign in");
  ASSERT_TRUE(message && field && button);
  // y grows downwards: the message must start below the password field's bottom edge and end above
  // the button's top edge.
  EXPECT_GT(message->min.y, field->max.y);
  EXPECT_LT(message->max.y, button->min.y);

  click(*window, "login-password");
  type("x");
  EXPECT_NE(window->wait_for_state("error=None").find("error=None"), std::string::npos);
  expect_no_secrets(*window, {password});
  EXPECT_EQ(window->close(), 0);
}

TEST_F(SignInAndConnect, TheRightPasswordWithReturnOpensTheShellAndKeepsTheTokenPrivate) {
  api_->script("/v1/auth/login", {ScriptedReply::ok(R"({"token":"tok-8d1f",)"
                                                    R"("user":{"id":7,"email":"a@b.c"}})")});
  auto window = open(signed_out);
  window->capture();
  // The spaces around the address are deliberate. The body check below looks for it with a quote
  // directly on either side, which fails unless they were trimmed.
  sign_in_form(*window, "  user@example.com  ");
  key("Return");
  // The card is gone: the shell draws the home pane with its button.
  for (int tries = 0; tries < 100 && !window->item("power"); ++tries) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(window->item("power"));
  EXPECT_FALSE(window->item("login-email"));

  const fs::path config = window->home() / ".config" / "Quorvanet" / "config.toml";
  EXPECT_NE(file_text(config).find("tok-8d1f"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(config.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  const auto logins = requests("/v1/auth/login");
  ASSERT_EQ(logins.size(), 1U);
  EXPECT_NE(logins[0].body.find("\"user@example.com\""), std::string::npos) << logins[0].body;
  expect_no_secrets(*window, {password, "tok-8d1f"});
  EXPECT_EQ(window->close(), 0);
}

// The disc 60 points left of its centre, away from the icon: the gradient there.
const ImVec2 disc_probe{34, 94};
constexpr Color connecting_disc{150, 129, 242, 255};
constexpr Color connected_disc{104, 77, 231, 255};

TEST_F(SignInAndConnect, PremiumConnectsOnAClickAndDisconnectsOnTheNext) {
  auto window = open(signed_in);
  window->capture();
  for (int tries = 0; tries < 100 && requests("/v1/user/status").empty(); ++tries) {
    std::this_thread::sleep_for(50ms);
  }
  // The home screen's status texts above the button change height with the phase,
  // so the button is looked up again after each change.
  auto disc_colour = [&](const Image& shot) {
    // EXPECT_TRUE records a missing button but does not stop the test, so the pointer-like result
    // is checked again before use.
    const auto button = window->item("power");
    EXPECT_TRUE(button);
    return button ? shot.at(static_cast<int>(button->min.x + disc_probe.x),
                            static_cast<int>(button->min.y + disc_probe.y))
                  : Color{};
  };
  EXPECT_TRUE(near_in_rgb(disc_colour(window->capture()), Color{255, 255, 255, 255}));

  click(*window, "power", disc_probe);
  // Read at once, not waited for: the click itself must move the phase to connecting, before the
  // tunnel is up.
  const std::string connecting = window->state();
  EXPECT_NE(connecting.find("connection=\"Connecting\""), std::string::npos) << connecting;
  EXPECT_TRUE(near_in_rgb(disc_colour(window->capture()), connecting_disc));

  const std::string connected = window->wait_for_state("Connected DE");
  EXPECT_NE(connected.find("\"connect 192.0.2.7\""), std::string::npos) << connected;
  const Image shot = window->capture();
  EXPECT_TRUE(near_in_rgb(disc_colour(shot), connected_disc));
  // The sidebar's status dot, 24 above the bottom, turns to success.
  EXPECT_TRUE(near_in_rgb(shot.at(22, 600 - 24), opaque_of(light_palette().success)));

  click(*window, "power", disc_probe);
  const std::string after = window->state();
  EXPECT_NE(after.find("connection=\"Disconnected\""), std::string::npos) << after;
  // The phase changes at once, but the tunnel's call may come later, hence the wait. The quotes
  // and lower case keep the phase text "Disconnected" from matching.
  EXPECT_NE(window->wait_for_state("\"disconnect\"").find("\"disconnect\""), std::string::npos);
  expect_no_secrets(*window, {"tok-start"});
  EXPECT_EQ(window->close(), 0);
}

TEST_F(SignInAndConnect, WithoutPremiumTheClickWaitsForTheSubscriptionThenConnects) {
  api_->script("/v1/user/profile", {ScriptedReply::ok(R"({"id":7,"plan":{"slug":"free"}})")});
  // The first answer serves the start and refuses the click; the second serves the refresh that
  // follows and lets the connection go ahead.
  api_->script("/v1/user/status",
               {ScriptedReply::ok(status_json(false)), ScriptedReply::ok(status_json(true))});
  auto window = open(signed_in);
  window->capture();
  // A recorded request shows that the service was asked, not that the client has its answer, which
  // is why a pause follows the loop.
  for (int tries = 0; tries < 100 && requests("/v1/user/status").empty(); ++tries) {
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(300ms);  // the first answer is applied
  click(*window, "power", disc_probe);
  const std::string refused =
      window->wait_for_state("An active subscription is required to connect");
  EXPECT_NE(refused.find("An active subscription is required to connect"), std::string::npos)
      << refused;
  // The account refresh reaches the service; its premium answer connects.
  const std::string connected = window->wait_for_state("Connected DE");
  EXPECT_NE(connected.find("screen=Home"), std::string::npos) << connected;
  // One request from the start and one from the refresh; a third would mean the client kept
  // asking.
  EXPECT_EQ(requests("/v1/user/status").size(), 2U);
  EXPECT_EQ(window->close(), 0);
}

TEST_F(SignInAndConnect, GoogleOpensTheBrowserAndASecondClickCancels) {
  auto window = open(signed_out);
  window->capture();
  click(*window, "Continue with Google");
  const std::string waiting = window->wait_for_state("waiting=true");
  EXPECT_NE(waiting.find("pages=[\"http"), std::string::npos) << waiting;
  // The button is found by its label, which changes while the browser is awaited, so the new label
  // must be drawn before the second click. The loop allows about 2 seconds (40 x 50 ms).
  for (int tries = 0; tries < 40 && !window->item("Continue in your browser…"); ++tries) {
    std::this_thread::sleep_for(50ms);
  }
  click(*window, "Continue in your browser…");
  const std::string cancelled = window->wait_for_state("waiting=false");
  EXPECT_NE(cancelled.find("waiting=false"), std::string::npos) << cancelled;
  EXPECT_EQ(window->close(), 0);
}

}  // namespace
}  // namespace quorvanet::gui
