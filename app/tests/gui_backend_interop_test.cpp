// The App over the real back end: the two test API servers, the mock tunnel side
// (QUORVANET_MOCK) and a home of its own; what the user would see after each reply.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/json/codec.hpp"
#include "gui/shell/app.hpp"
#include "i18n/countries.hpp"
#include "i18n/tr.hpp"
#include "store/paths.hpp"
#include "support/account_script.hpp"
#include "support/backend_harness.hpp"

namespace quorvanet::gui {
namespace {

using namespace std::chrono_literals;
using qn::test::ScriptedReply;
namespace cmd = qn::backend::command;

// Runs the App against a back end that works on its own, so results arrive late. Each test scripts
// its replies, sets env, calls start_app, and then uses settle to wait for the state it expects.
class AppOverBackend : public qn::backend::test::BackendTest {
 protected:
  // The servers live for the suite: each test starts from an account that answers.
  AppOverBackend() {
    env["HOME"] = home_.path().string();
    env["LANG"] = "en_US.UTF-8";
    // Runs for each test and puts the usual replies back, so what one test scripted does not stay
    // for the next. A server that is not there is passed over.
    if (a_) {
      qn::backend::test::script_account(*a_);
    }
  }
  // Waits up to 10 s for the back end to close while the App and the home directory still exist,
  // since members are destroyed only after this body has run.
  ~AppOverBackend() override {
    if (app_ && app_->backend) {
      EXPECT_TRUE(app_->backend->close_and_wait(10s));
    }
  }

  // The config is written before the App is created, because creation reads it. Whatever a test
  // puts in env must be there before this call. The reference returned ends when app_ is replaced.
  App& start_app(const std::string& config) {
    const auto environment = std::make_shared<const qn::MapEnvironment>(env);
    const auto path = qn::store::config_path(*environment);
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // App::create runs.
    std::ofstream(path) << config;
    AppSeams seams;
    seams.environment = environment;
    seams.backend_options = options;
    app_.emplace(App::create(
        {}, [] {}, std::move(seams)));
    return *app_;
  }

  // Applies the back end's events as the frames would, until `done` holds.
  bool settle(const std::function<bool(const App&)>& done, std::chrono::milliseconds limit = 10s) {
    // Real time is used here because the back end runs in real time. A false return means that the
    // limit passed, and callers assert on it.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      // Events change the App only inside this call, on the test's own thread, so done looks at a
      // state that does not move beneath it.
      app_->handle_backend_events();
      if (done(*app_)) {
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  bool shows_toast(std::string_view text) const {
    for (const auto& toast : app_->toasts) {
      if (toast.text == text) {
        return true;
      }
    }
    return false;
  }

  // Opens the file anew each time and so sees the latest save. A missing file gives an empty
  // string.
  std::string config_text() const {
    std::ifstream in(qn::store::config_path(qn::MapEnvironment(env)));
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Members are destroyed in reverse order, so the App goes first and its home directory is still
  // there while it does.
  qn::test::TempDir home_;
  std::optional<App> app_;
};

// The 401 on the profile request is all it takes: the App drops the token, the user and the saved
// session.
TEST_F(AppOverBackend, AnExpiredSessionSignsOutWithItsToast) {
  a_->script("/v1/user/profile", {ScriptedReply::text(401, R"({"ok":false,"error":"expired"})")});
  App& app = start_app("token = \"tok\"\nemail = \"user@example.com\"\n");
  ASSERT_TRUE(settle([](const App& a) { return !a.config.token; }));
  EXPECT_TRUE(shows_toast(i18n::tr(Lang::En, "session_expired")));
  EXPECT_FALSE(app.user.has_value());
  // Searching for "tok" also finds the key name "token", so neither the key nor its value may be
  // left in the file.
  EXPECT_EQ(config_text().find("tok"), std::string::npos);
}

// The config starts without recent countries, so the two found must come from the reply, and the
// file check shows that they were saved.
TEST_F(AppOverBackend, CountriesArriveAndSeedTheRecentList) {
  a_->script("/v1/countries",
             {ScriptedReply::ok(R"({"countries":[{"country":"DE"},{"country":"NL"}]})")});
  App& app = start_app("token = \"tok\"\n");
  ASSERT_TRUE(settle([](const App& a) { return a.countries.size() == 2; }));
  EXPECT_EQ(app.config.recent_countries.size(), 2u);
  EXPECT_NE(config_text().find("recent_countries"), std::string::npos);
}

// The request names DE, then NL. The mock tunnel fails for host de-1, so the back end goes on to
// nl-1, and the App reports both countries in one toast.
TEST_F(AppOverBackend, AFailedCountryIsToldAndTheNextOneConnects) {
  // Makes a reply with a single server from the real response type and encodes it with the
  // project's codec. The two countries differ just in the host name, which the mock failure is
  // matched against.
  auto connect_reply = [](const std::string& host) {
    qn::api::ConnectResponse record;
    record.vless_uuid = "0b3c1f7e-0000-4000-8000-00000000c0de";
    qn::api::ConnectServer server;
    server.hostname = host;
    server.vless_config.public_key = "pk";
    server.vless_config.short_id = "0a1b";
    server.vless_config.sni = "www.example.com";
    record.servers.push_back(server);
    return ScriptedReply::ok(qn::json::to_text(record));
  };
  a_->script("/v1/connect?country=DE", {connect_reply("de-1")});
  a_->script("/v1/connect?country=NL", {connect_reply("nl-1")});
  // Set before start_app, which builds the App's environment from env.
  env["QUORVANET_MOCK_FAIL"] = "de-1";
  App& app = start_app("token = \"tok\"\n");
  app.send(cmd::Connect{{"DE", "NL"}, {}});
  ASSERT_TRUE(settle(
      [](const App& a) { return std::holds_alternative<connection::Connected>(a.connection); }));
  // No selection was made in this test, so "NL" shows that the App takes over the country that
  // connected in the end.
  EXPECT_EQ(app.config.selected_country, "NL");
  const std::string de = i18n::country_name("DE", Lang::En);
  const std::string nl = i18n::country_name("NL", Lang::En);
  EXPECT_TRUE(shows_toast(
      i18n::format_args_i18n(i18n::tr(Lang::En, "toast_connected_via_fallback"), {de, nl})))
      << (app.toasts.empty() ? "no toast" : app.toasts.back().text);
}

// The refusal's own text is shown to the user as it came. The pending method is cleared too,
// because a checkout still marked as running would block the next try.
TEST_F(AppOverBackend, ACheckoutThatNeedsGoogleOpensPaymentWithTheServiceText) {
  a_->script("/v1/billing/checkout",
             {ScriptedReply::text(403, R"({"ok":false,"error":"sign in with Google first"})")});
  App& app = start_app("token = \"tok\"\n");
  app.send(cmd::Checkout{"month", "card", "de"});
  ASSERT_TRUE(settle([](const App& a) { return a.payment.payment_error.has_value(); }));
  EXPECT_TRUE(std::holds_alternative<screen::Payment>(app.screen));
  EXPECT_EQ(app.payment.payment_error, "sign in with Google first");
  EXPECT_TRUE(app.payment.payment_needs_google);
  EXPECT_EQ(app.payment.pending_method, std::nullopt);
}

TEST_F(AppOverBackend, APairingCodeAndTheHappLinkShowAndNeverReachTheLog) {
  a_->script("/v1/user/devices/pair-code",
             {ScriptedReply::ok(R"({"code":"QX7-42ZK","ttl_minutes":5,"expires_in":300})")});
  a_->script("/v1/user/devices/happ-link", {ScriptedReply::ok(R"({"url":"happ://add/s3cr3t"})")});
  App& app = start_app("token = \"tok\"\n");
  app.send(cmd::GetPairCode{});
  app.send(cmd::GetHappLink{});
  // The two replies may arrive in either order, so the wait is for both values together.
  ASSERT_TRUE(settle([](const App& a) {
    return a.devices.pairing_code.has_value() && a.devices.subscription_link.has_value();
  }));
  EXPECT_EQ(app.devices.pairing_code->code.code, "QX7-42ZK");
  EXPECT_EQ(app.devices.subscription_link, "happ://add/s3cr3t");
  // Looks for the secret part of the link and not the whole address, so a line with only a piece
  // of it would be found too.
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.find("QX7-42ZK"), std::string::npos) << line;
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace quorvanet::gui
