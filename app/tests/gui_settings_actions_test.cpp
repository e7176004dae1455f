// What the clicks of the picker, route, settings, bypass and account screens do,
// without a window: the App over channels the test holds, config.toml in a home
// of the test's own (LANG=ru_RU.UTF-8, so the system region is RU).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backend/tunnel_side.hpp"
#include "base/build_info.hpp"
#include "gui/screens/account/account_texts.hpp"
#include "gui/screens/picker/country_search.hpp"
#include "gui/screens/settings/settings_rows.hpp"
#include "gui/shell/app.hpp"
#include "i18n/countries.hpp"
#include "tests/app_rig.hpp"
#include "tests/fixtures/recording_browser.hpp"

namespace quorvanet::gui {
namespace {

namespace cmd = qn::backend::command;
using qn::backend::BackendCommand;
using test::StartRig;
using Choice = App::LanguageChoice;
using Kind = App::RuleKind;

// An App after its start-up commands, in the state of the row.
struct Rig {
  // The config has to be on disk before the App starts, because it is read then. That is also why
  // `app` is an optional filled in here and not a plain member. The last line empties the channel
  // of the start-up commands, so a test sees only what its own actions send.
  explicit Rig(const std::string& config = "") {
    if (!config.empty()) {
      start.write_config(config);
    }
    app.emplace(start.start());
    start.sent();
  }
  // Sets the state directly, without the backend, so that connecting sends no commands of its own.
  void connected() { app->connection = connection::Connected{"DE", "de-1", app->now()}; }
  std::string saved() const { return start.config_text().value_or(""); }
  // config.toml as read back; the defaults when it does not read.
  store::Config saved_config() const {
    return store::parse_config(saved()).value_or(store::Config{});
  }

  // Outlives `app`, which works over its channels and its home directory: members are destroyed in
  // reverse order.
  StartRig start;
  std::optional<App> app;
};

// The commands by kind; an UpdateRouting stands for itself without its spec.
std::vector<BackendCommand> without_specs(std::vector<BackendCommand> sent) {
  // Replacing each routing update by an empty one leaves kind and order to compare, without
  // spelling out a whole spec in every expected list.
  for (auto& c : sent) {
    if (std::holds_alternative<cmd::UpdateRouting>(c)) {
      c = cmd::UpdateRouting{};
    }
  }
  return sent;
}

// The routing of the one command sent, or null when there were none, several or another kind. The
// pointer leads into `sent`, so the caller has to keep that vector in a variable as long as it
// reads the spec.
const qn::engine::RoutingSpec* only_update(const std::vector<BackendCommand>& sent) {
  if (sent.size() != 1) {
    return nullptr;
  }
  const auto* update = std::get_if<cmd::UpdateRouting>(&sent.front());
  return update ? &update->routing : nullptr;
}

TEST(PickerActions, APickStoresTheCodeAndAsksForAChangedCountrysList) {
  struct Case {
    const char* name;
    std::string config;
    bool connected;
    std::string pick;
    std::vector<BackendCommand> want;
  };
  const std::vector<Case> cases = {
      {"the same country: saved, no list, still pushed while connected",
       "home_country = \"DE\"\n",
       true,
       "DE",
       {cmd::UpdateRouting{}}},
      {"nothing stored: the system region is current, picking it asks for nothing",
       "",
       false,
       "RU",
       {}},
      {"another country while disconnected: only its list",
       "home_country = \"DE\"\n",
       false,
       "FR",
       {cmd::RefreshRoutingList{"FR", false}}},
      {"another country while connected: its list, then the routing",
       "home_country = \"DE\"\n",
       true,
       "FR",
       {cmd::RefreshRoutingList{"FR", false}, cmd::UpdateRouting{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.config);
    // An open search, so that the check at the end shows that the pick closed it.
    rig.app->picker_query = "fr";
    if (c.connected) {
      rig.connected();
    }
    rig.app->pick_home_country(c.pick);
    // The order counts as well: the new country's list is asked for before the routing that goes
    // with it.
    EXPECT_EQ(without_specs(rig.start.sent()), c.want);
    EXPECT_EQ(rig.app->config.home_country, c.pick);
    EXPECT_EQ(rig.saved_config().home_country, c.pick);
    EXPECT_FALSE(rig.app->picker_query);
  }
}

TEST(PickerSearch, FindsByEitherNameOrTheCodeWithThePinsFirst) {
  // The real number of countries, so that the rows for an empty search need no fixed figure.
  const std::size_t all = i18n::country_codes().size();
  ASSERT_GT(all, 240U);
  struct Case {
    const char* name;
    entry::Lang lang;
    std::string query;
    std::optional<std::string> detected;
    std::size_t want_count;  // 0: not checked
    std::vector<std::string> want_first;
    std::vector<std::string> want_absent;
  };
  const std::vector<Case> cases = {
      {"blanks list every country, current then detected first",
       entry::Lang::En,
       "  ",
       "FR",
       all,
       {"RU", "FR"},
       {}},
      {"current and detected the same: one pin", entry::Lang::En, "", "RU", all, {"RU"}, {}},
      {"a code finds its country though no name holds it",
       entry::Lang::En,
       "de",
       std::nullopt,
       0,
       {},
       {}},
      {"in Russian a part of the English name",
       entry::Lang::Ru,
       "germ",
       std::nullopt,
       1,
       {"DE"},
       {}},
      {"in Russian an upper-case Cyrillic part",
       entry::Lang::Ru,
       "  ГЕРМ ",
       std::nullopt,
       1,
       {"DE"},
       {}},
      {"pins obey the search", entry::Lang::En, "germany", "FR", 1, {"DE"}, {"RU", "FR"}},
      {"nothing found", entry::Lang::En, "zzzz", std::nullopt, 0, {}, {"RU", "DE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The current country is RU in every row; only the detected one varies. An entry is a pair of
    // code and shown name.
    const auto entries = picker_entries(c.lang, c.query, "RU", c.detected);
    if (c.want_count != 0) {
      EXPECT_EQ(entries.size(), c.want_count);
    }
    // Checked from the front, because the pins are promised at the head of the list and not just
    // somewhere in it.
    for (std::size_t i = 0; i < c.want_first.size(); ++i) {
      ASSERT_LT(i, entries.size());
      EXPECT_EQ(entries[i].first, c.want_first[i]);
    }
    for (const auto& code : c.want_absent) {
      EXPECT_TRUE(std::ranges::none_of(entries, [&](const auto& e) { return e.first == code; }));
    }
  }
  // Names such as Sweden contain "de" too, so the test asks only that DE is among the results.
  // "Germany" does not contain it, so DE can only have been found by its code.
  const auto de = picker_entries(entry::Lang::En, "de", "RU", std::nullopt);
  EXPECT_TRUE(std::ranges::any_of(de, [](const auto& e) { return e.first == "DE"; }));
  const auto ru = picker_entries(entry::Lang::Ru, "germ", "RU", std::nullopt);
  ASSERT_EQ(ru.size(), 1U);
  // The search matched the English name, but the entry still carries the Russian one.
  EXPECT_EQ(ru[0].second, "Германия");
  // The rest after the pins by name, as bytes.
  const auto en = picker_entries(entry::Lang::En, "", "RU", std::nullopt);
  // Starts after the one pin, RU, which stands first regardless of its name.
  EXPECT_TRUE(std::is_sorted(en.begin() + 1, en.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; }));
}

TEST(RouteActions, OnlyAChangedModeIsSentAndTheHomeRowOpensThePicker) {
  Rig rig;
  rig.connected();
  // The first argument is whether split routing is on, the second whether the home country row was
  // the thing clicked. A fresh config has split routing on, so this is a change and is sent.
  rig.app->choose_routing_mode(false, false);
  const auto sent = rig.start.sent();
  const auto* spec = only_update(sent);
  ASSERT_NE(spec, nullptr);
  EXPECT_TRUE(spec->direct_geoip.empty()) << "split routing still on";
  EXPECT_FALSE(rig.app->config.bypass_enabled);
  EXPECT_FALSE(rig.saved_config().bypass_enabled);
  // The same choice again sends nothing and leaves the picker closed.
  rig.app->choose_routing_mode(false, false);
  EXPECT_TRUE(rig.start.sent().empty());
  EXPECT_FALSE(rig.app->picker_query);

  // The split card's row while all traffic is chosen: split again, and the picker.
  rig.app->choose_routing_mode(true, true);
  const auto again = rig.start.sent();
  ASSERT_NE(only_update(again), nullptr);
  EXPECT_FALSE(only_update(again)->direct_geoip.empty());
  // An empty string means the picker is open with nothing typed yet; closed would be no value at
  // all.
  EXPECT_EQ(rig.app->picker_query, "");

  // The row while split is on: only the picker.
  rig.app->picker_query.reset();
  rig.app->choose_routing_mode(true, true);
  EXPECT_TRUE(rig.start.sent().empty());
  EXPECT_EQ(rig.app->picker_query, "");
}

TEST(SettingsActions, TheLanguageRowCyclesAndEachChoiceIsSentAndSaved) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::string_view shown;
    Choice next;
    std::optional<std::string> stored_after;
    entry::Lang lang_after;
    std::string code_sent;
  };
  // The cycle is System, English, Russian and back to System. A stored code that is neither "en"
  // nor "ru" is shown as System, yet its next step is System too, which removes the stray value
  // from the config. System stores nothing, but the code sent to the backend is still a definite
  // one, here the detected "ru".
  const std::vector<Case> cases = {
      // The system is Russian here.
      {"none shows System, then English", std::nullopt, "lang_system", Choice::English, "en",
       entry::Lang::En, "en"},
      {"English, then Russian", "en", "lang_en", Choice::Russian, "ru", entry::Lang::Ru, "ru"},
      {"Russian, then System, which detects Russian", "ru", "lang_ru", Choice::System, std::nullopt,
       entry::Lang::Ru, "ru"},
      {"a hand-edited de shows System and counts as Russian", "de", "lang_system", Choice::System,
       std::nullopt, entry::Lang::Ru, "ru"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.app->config.language = c.stored;
    // Starts from English, so a switch to Russian is visible.
    rig.app->lang = entry::Lang::En;
    // A state other than the initial one, so that the check below can tell that the plans were
    // thrown away with the change of language.
    rig.app->payment.plans = loadable::Loading{};
    EXPECT_EQ(language_value_key(c.stored), c.shown);
    const Choice next = next_language_choice(c.stored);
    EXPECT_EQ(next, c.next);
    rig.app->set_language(next);
    EXPECT_EQ(rig.app->config.language, c.stored_after);
    EXPECT_EQ(rig.app->lang, c.lang_after);
    EXPECT_EQ(rig.app->payment.plans, (Loadable<std::vector<qn::api::Plan>>{}));
    // The language goes out before the account is asked for again.
    EXPECT_EQ(rig.start.sent(),
              (std::vector<BackendCommand>{cmd::SetLanguage{c.code_sent}, cmd::RefreshAccount{}}));
    EXPECT_EQ(rig.saved_config().language, c.stored_after);
  }
}

TEST(SettingsActions, TheServiceRowOverInstalledUseServiceAndBusy) {
  struct Case {
    bool installed;
    bool use_service;
    bool busy;
    std::optional<std::string_view> label;
  };
  // The row is missing only when the service is wanted but not installed. Being busy does not
  // change the label; it only makes a press do nothing.
  const std::vector<Case> cases = {
      {false, false, false, "settings_service_install"},
      {false, false, true, "settings_service_install"},
      {false, true, false, std::nullopt},
      {false, true, true, std::nullopt},
      {true, false, false, "settings_service_remove"},
      {true, false, true, "settings_service_remove"},
      {true, true, false, "settings_service_remove"},
      {true, true, true, "settings_service_remove"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "installed " << c.installed << ", use_service "
                                    << c.use_service << ", busy " << c.busy);
    Rig rig;
    rig.app->service.service_installed = c.installed;
    rig.app->service.service_busy = c.busy;
    rig.app->config.use_service = c.use_service;
    // The backend's copy of the setting is shared by the whole process, so it is set to agree with
    // the config before each press.
    qn::backend::USE_SERVICE.store(c.use_service);
    EXPECT_EQ(service_row_label(*rig.app), c.label);
    if (!c.label) {
      continue;  // no row to press
    }
    rig.app->press_service_row();
    const auto sent = rig.start.sent();
    if (c.busy) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(rig.app->config.use_service, c.use_service);
      EXPECT_FALSE(rig.app->service.service_action);
      continue;
    }
    // A press turns the installed state round, and the setting follows that and not its own old
    // value. With the service installed but unused, the request is to remove it and use_service
    // stays false.
    const bool want = !c.installed;
    EXPECT_EQ(sent, std::vector<BackendCommand>{cmd::ManageService{want}});
    // Set by the press itself, so a second press before the backend answers is ignored like the
    // busy rows above.
    EXPECT_TRUE(rig.app->service.service_busy);
    EXPECT_EQ(rig.app->service.service_action, want);
    EXPECT_EQ(rig.app->config.use_service, want);
    EXPECT_EQ(qn::backend::USE_SERVICE.load(), want);
    EXPECT_EQ(rig.saved_config().use_service, want);
  }
  // The value outlives this test, so it is put back on for the tests that run after it.
  qn::backend::USE_SERVICE.store(true);
}

TEST(SettingsActions, AdBlockingIsSavedAlwaysAndSentOnlyWhileConnected) {
  Rig rig;
  // Connecting does not count as connected: the toggle is stored, but no routing is pushed yet.
  rig.app->connection = connection::Connecting{};
  rig.app->toggle_adblock();
  EXPECT_TRUE(rig.app->config.adblock);
  EXPECT_TRUE(rig.saved_config().adblock);
  EXPECT_TRUE(rig.start.sent().empty());

  rig.connected();
  rig.app->toggle_adblock();
  const auto sent = rig.start.sent();
  ASSERT_NE(only_update(sent), nullptr);
  // The second toggle turns blocking off again, and the pushed spec carries the new value, not the
  // one before.
  EXPECT_FALSE(only_update(sent)->adblock);
  EXPECT_FALSE(rig.saved_config().adblock);
}

TEST(BypassActions, WhatAnAddStoresRejectsOrDropsAsADuplicate) {
  struct Case {
    Kind kind;
    std::string typed;
    std::vector<std::string> before;
    std::vector<std::string> after;
    bool invalid;
  };
  const auto d = Kind::Domains;
  const auto n = Kind::Networks;
  const std::vector<Case> cases = {
      {d, " *.Example.COM ", {}, {"example.com"}, false},
      {d, "example.com", {"example.com"}, {"example.com"}, false},
      {d, "*.ru", {}, {"ru"}, false},
      {d, "Пример.РФ", {}, {"пример.рф"}, false},
      {d, "ru", {}, {}, true},
      {d, "a..b", {}, {}, true},
      {d, "-a.com", {}, {}, true},
      {d, "a-.com", {}, {}, true},
      {d, "a.*.com", {}, {}, true},
      {d, "a.com/x", {}, {}, true},
      {d, "a.com:443", {}, {}, true},
      {n, "1.2.3.4", {}, {"1.2.3.4/32"}, false},
      {n, " 10.0.0.0/8 ", {}, {"10.0.0.0/8"}, false},
      {n, "10.0.0.0/33", {}, {}, true},
      {n, "10.0.0.0/", {}, {}, true},
      {n, "1.2.3", {}, {}, true},
      {n, "256.1.1.1", {}, {}, true},
      {n, "1.2.3.4.5", {}, {}, true},
      {n, "::1", {}, {}, true},
      {n, "10.0.0.0/08", {}, {}, true},
      {n, "10.0.0.0/+8", {}, {}, true},
      // Leading zeros are written out of the stored form.
      {n, "010.000.0.1", {}, {"10.0.0.1/32"}, false},
      {n, "010.0.0.1", {"10.0.0.1/32"}, {"10.0.0.1/32"}, false},
      {n, "10.0.0.1", {"10.0.0.1/32"}, {"10.0.0.1/32"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Rig rig;
    // References to the fields of one kind, so that the steps below are the same for domains and
    // networks.
    auto& list = c.kind == d ? rig.app->config.custom_domains : rig.app->config.custom_cidrs;
    auto& input =
        c.kind == d ? rig.app->custom_rules.domain_input : rig.app->custom_rules.cidr_input;
    auto& invalid =
        c.kind == d ? rig.app->custom_rules.domain_invalid : rig.app->custom_rules.cidr_invalid;
    // Put into memory only. The file still holds no rules, which is how the check below can tell
    // whether the add saved anything.
    list = c.before;
    input = c.typed;
    invalid = !c.invalid;  // an accepted add clears a stale mark
    rig.app->add_custom_rule(c.kind);
    EXPECT_EQ(list, c.after);
    EXPECT_EQ(invalid, c.invalid);
    // A duplicate is not an error: the field is cleared as after a real add. Only refused text
    // stays, so the user can correct it.
    EXPECT_EQ(input, c.invalid ? c.typed : "");
    // A list that grew means a rule was added. For a duplicate or a refusal nothing is written, so
    // the file's list stays empty even where `before` was not.
    const bool stored = c.after.size() > c.before.size();
    const store::Config saved = rig.saved_config();
    EXPECT_EQ(c.kind == d ? saved.custom_domains : saved.custom_cidrs,
              stored ? c.after : std::vector<std::string>{});
    // The other kind is untouched.
    EXPECT_TRUE(
        (c.kind == d ? rig.app->config.custom_cidrs : rig.app->config.custom_domains).empty());
  }
}

TEST(BypassActions, BlanksDoNothingAndAnAddAndARemovalApplyInOrder) {
  Rig rig;
  // The whole file is compared as text, so any write that changed it would show.
  const std::string before = rig.saved();
  rig.app->custom_rules.domain_input = "   ";
  rig.app->add_custom_rule(Kind::Domains);
  EXPECT_FALSE(rig.app->custom_rules.domain_invalid);
  // Blank input is neither refused nor cleared, unlike invalid text or a duplicate.
  EXPECT_EQ(rig.app->custom_rules.domain_input, "   ");
  EXPECT_EQ(rig.saved(), before);

  // One frame: the add first, then the removal at its drawn position.
  rig.app->config.custom_domains = {"a.com", "b.com"};
  rig.app->custom_rules.domain_input = "c.com";
  rig.app->add_custom_rule(Kind::Domains);
  // The new rule went to the end, so position 0 is still a.com, the row that was drawn there. An
  // add at the front would make this remove c.com.
  rig.app->remove_custom_rule(Kind::Domains, 0);
  EXPECT_EQ(rig.app->config.custom_domains, (std::vector<std::string>{"b.com", "c.com"}));
  EXPECT_EQ(rig.saved_config().custom_domains, rig.app->config.custom_domains);
  // A position past the end is ignored.
  rig.app->remove_custom_rule(Kind::Domains, 5);
  EXPECT_EQ(rig.app->config.custom_domains.size(), 2U);
  // The App was never connected here, so the changes are stored and nothing is pushed.
  EXPECT_TRUE(rig.start.sent().empty());
}

TEST(BypassActions, ARuleIsPushedWhileConnectedButNotWhileConnecting) {
  Rig rig;
  rig.app->connection = connection::Connecting{};
  rig.app->custom_rules.cidr_input = "192.168.7.0/24";
  rig.app->add_custom_rule(Kind::Networks);
  EXPECT_EQ(rig.app->config.custom_cidrs, std::vector<std::string>{"192.168.7.0/24"});
  // The rule is kept in the config, but a tunnel still being set up gets no update.
  EXPECT_TRUE(rig.start.sent().empty());

  rig.connected();
  rig.app->custom_rules.domain_input = "bank.example";
  rig.app->add_custom_rule(Kind::Domains);
  const auto added = rig.start.sent();
  ASSERT_NE(only_update(added), nullptr);
  // Both references lead into `added`, which has to stay alive until the checks are done.
  const auto& suffixes = only_update(added)->direct_suffixes;
  EXPECT_NE(std::ranges::find(suffixes, "bank.example"), suffixes.end());
  // Each push carries the full set of rules, so the network added while connecting arrives with
  // the later domain.
  const auto& cidrs = only_update(added)->direct_cidrs;
  EXPECT_NE(std::ranges::find(cidrs, "192.168.7.0/24"), cidrs.end());

  rig.app->remove_custom_rule(Kind::Networks, 0);
  const auto removed = rig.start.sent();
  ASSERT_NE(only_update(removed), nullptr);
  EXPECT_EQ(std::ranges::find(only_update(removed)->direct_cidrs, "192.168.7.0/24"),
            only_update(removed)->direct_cidrs.end());
}

TEST(AccountTexts, Initials) {
  struct Case {
    std::string email;
    std::string_view local;
    std::string initials;
  };
  // The local part ends at the first @, or is the whole text without one. Its initials are the
  // first letters of its first two words, split at punctuation, so "-x_y+z" gives XY. A single
  // word gives its first two letters, and text without any letters gives QN. Letters are whole
  // characters and not bytes: "ё" is two bytes in UTF-8 and becomes "Ё".
  const std::vector<Case> cases = {
      {"sky.blue@example.com", "sky.blue", "SB"},
      {"-x_y+z@example.com", "-x_y+z", "XY"},
      {"owl@example.com", "owl", "OW"},
      {"a@example.com", "a", "A"},
      {"", "", "QN"},
      {"...@example.com", "...", "QN"},
      {"no-at-sign", "no-at-sign", "NA"},
      {"a@b@c", "a", "A"},
      {"иван.петров@example.ru", "иван.петров", "ИП"},
      {"ёж@example.ru", "ёж", "ЁЖ"},
      {"straße@example.de", "straße", "ST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    EXPECT_EQ(email_local_part(c.email), c.local);
    EXPECT_EQ(account_initials(email_local_part(c.email)), c.initials);
  }
}

TEST(AccountTexts, TheEmailFallsBackToTheRememberedOne) {
  Rig rig;
  EXPECT_EQ(account_email(*rig.app), "");
  rig.app->config.email = "kept@example.com";
  EXPECT_EQ(account_email(*rig.app), "kept@example.com");
  // A signed-in user whose email is still empty does not hide the remembered one; only a filled-in
  // address takes over.
  rig.app->user = qn::api::User{};
  EXPECT_EQ(account_email(*rig.app), "kept@example.com");
  rig.app->user->email = "me@example.com";
  EXPECT_EQ(account_email(*rig.app), "me@example.com");
}

TEST(AccountTexts, PremiumPlanDescription) {
  struct Case {
    const char* name;
    std::optional<std::string> left;
    entry::Lang lang;
    std::string want;
  };
  // Only the first character is changed, so a text that starts with a digit stays as it is. "ё"
  // takes two bytes in UTF-8, so raising just the first byte would break it. Without a time left
  // the text is "Unknown".
  const std::vector<Case> cases = {
      {"first letter upper-cased", "12 days left", entry::Lang::En, "12 days left"},
      {"a lower-case start", "ещё 3 дня", entry::Lang::Ru, "Ещё 3 дня"},
      {"none: unknown", std::nullopt, entry::Lang::En, "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.app->lang = c.lang;
    rig.app->status = qn::api::UserStatus{};
    rig.app->status->is_premium = true;
    rig.app->status->plan_time_left = c.left;
    EXPECT_EQ(premium_plan_description(*rig.app), c.want);
  }
}

TEST(OpenUrl, PlainWebPagesReachTheOpenerOffTheGuiThread) {
  StartRig start;
  auto browser = std::make_shared<qn::test::RecordingBrowser>();
  // The opener fails on every call, yet the second page below is still tried, so one failure does
  // not stop the worker.
  browser->fail_with("no browser");  // failures are dropped
  auto seams = start.seams();
  seams.browser = browser;
  // The seams are moved into the App, but the test keeps its own shared pointer to the browser and
  // can read it after the exit.
  App app = App::create(
      {}, [] {}, std::move(seams));
  qn::api::AppUpdate update;
  update.update_url = "https://get.example/quorvanet-2.0.deb";
  app.open_url(update_page(update));
  // Without a URL in the update, update_page() falls back to the web base, which is the second
  // page expected below.
  update.update_url.reset();
  app.open_url(update_page(update));
  // Neither this file URL nor the address with a space in it reaches the opener, so two pages come
  // out of four calls.
  update.update_url = "file:///etc/passwd";
  app.open_url(update_page(update));
  app.open_url("https://a.example/x y");
  // Pages are opened on another thread. Waiting for it here makes the list complete and free of a
  // race when it is read.
  app.on_exit();  // joins the worker
  EXPECT_EQ(browser->urls(), (std::vector<std::string>{"https://get.example/quorvanet-2.0.deb",
                                                       std::string(qn::web_base)}));
  // After the exit no worker is left, and a late request is dropped without an error.
  app.open_url("https://late.example/");
  EXPECT_EQ(browser->urls().size(), 2U);
}

}  // namespace
}  // namespace quorvanet::gui
