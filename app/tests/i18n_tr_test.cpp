/*
 * Checks how texts and plural forms are looked up by language, what stands in when an entry is
 * missing, and how placeholders are filled. The first three tests build two small tables of their
 * own, so their cases don't depend on the shipped wording, while the count and site tests run on
 * the built-in tables. Log output is captured around the lookups, because a missing text is logged
 * at debug level and a missing plural is not.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/build_info.hpp"
#include "base/log_capture.hpp"
#include "i18n/builtin.hpp"
#include "i18n/site.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::i18n {
namespace {

// A table that doesn't load fails the test without stopping it: an empty table takes its place,
// and the lookups that follow miss.
Table table_of(std::string_view name, std::string_view text) {
  auto table = load_table(name, text);
  // The streamed message is evaluated only when the check fails, so error() isn't called on a
  // loaded table.
  EXPECT_TRUE(table) << table.error().full();
  return table ? std::move(*table) : Table{};
}

// Small tables where each fallback shows: keys in both, in English only, in neither.
Translations fixture() {
  return Translations(table_of("en.toml", R"([strings]
both = "Both"
english_only = "English only"

[plurals.apples]
one = "{0} apple"
other = "{0} apples"

[plurals.english_plural]
one = "{0} thing"
other = "{0} things"
)"),
                      table_of("ru.toml", R"([strings]
both = "Оба"

[plurals.apples]
one = "{0} яблоко"
few = "{0} яблока"

[plurals.no_other]
one = "{0} штука"
)"));
}

TEST(Translate, FallsBackToEnglishThenToTheKeyLoggingOnlyTheMiss) {
  const auto t = fixture();
  struct Case {
    const char* name;
    Lang lang;
    const char* key;
    const char* want;
    bool logged;
  };
  const Case cases[] = {
      {"in the language", Lang::Ru, "both", "Оба", false},
      {"english", Lang::En, "both", "Both", false},
      {"only in english", Lang::Ru, "english_only", "English only", false},
      {"in neither", Lang::Ru, "no_such_key", "no_such_key", true},
      {"in neither, english", Lang::En, "no_such_key", "no_such_key", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the lines counted below come from this one lookup.
    const qn::log::Capture capture;
    EXPECT_EQ(t.tr(c.lang, c.key), c.want);
    const auto lines = capture.lines();
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      // Searched for rather than compared whole, so whatever stands before the level, such as a
      // time, doesn't matter.
      EXPECT_NE(lines[0].find("DEBUG quorvanet::i18n: missing i18n key no_such_key"),
                std::string::npos)
          << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(Translate, MissNotLoggedWithoutDebugAndKeyOutlivesItsText) {
  const auto t = fixture();
  // The missing-key line has level DEBUG, so a capture at Info has to stay empty through both
  // lookups.
  const qn::log::Capture capture(qn::log::Level::Info);
  std::string key = "built_at_run_time";
  const std::string_view shown = t.tr(Lang::Ru, key);
  // Changes or frees the characters that were passed in, so shown can match only if it points to
  // storage that outlives the caller's string.
  key.assign("overwritten_by_now");
  EXPECT_EQ(shown, "built_at_run_time");
  // The same miss again hands out the same interned copy.
  EXPECT_EQ(t.tr(Lang::En, "built_at_run_time").data(), shown.data());
  EXPECT_TRUE(capture.lines().empty());
}

TEST(Plural, PicksTheCategoryThenFallsBack) {
  const auto t = fixture();
  struct Case {
    Lang lang;
    const char* key;
    std::int64_t n;
    const char* want;
  };
  // The category follows the rules of the language asked for and is kept when the English entry is
  // used: 21 is "one" in Russian, hence "21 thing". English steps in only when Russian lacks the
  // whole entry, so apples with 5 gives the key although English has an "other".
  const Case cases[] = {
      {Lang::Ru, "apples", 1, "1 яблоко"},
      {Lang::Ru, "apples", 3, "3 яблока"},
      // Russian "many" is missing and so is "other": the key itself.
      {Lang::Ru, "apples", 5, "apples"},
      // Only in English: a Russian "few" falls to the English "other".
      {Lang::Ru, "english_plural", 2, "2 things"},
      {Lang::Ru, "english_plural", 21, "21 thing"},
      {Lang::Ru, "no_other", 7, "no_other"},
      {Lang::En, "no_other", 1, "no_other"},
      {Lang::En, "nowhere", 3, "nowhere"},
  };
  const qn::log::Capture capture;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key << " " << c.n);
    EXPECT_EQ(t.plural(c.lang, c.key, c.n), c.want);
  }
  EXPECT_TRUE(capture.lines().empty());
}

TEST(Plural, BuiltInCountsInBothLanguages) {
  // The smallest value has no positive counterpart in 64 bits, so plain negation would overflow.
  // It ends in 08, which takes the same Russian form as 5.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    Lang lang;
    std::int64_t n;
    const char* want;
  };
  // Russian goes by the last two digits: 21 counts like 1, but 111 ends in 11 and counts like 5.
  // The sign plays no part, so -22 reads like 22 and -1 is singular in English.
  const Case cases[] = {
      {Lang::Ru, 1, "1 сервер"},
      {Lang::Ru, 2, "2 сервера"},
      {Lang::Ru, 5, "5 серверов"},
      {Lang::Ru, 11, "11 серверов"},
      {Lang::Ru, 12, "12 серверов"},
      {Lang::Ru, 21, "21 сервер"},
      {Lang::Ru, 22, "22 сервера"},
      {Lang::Ru, 111, "111 серверов"},
      {Lang::Ru, 0, "0 серверов"},
      {Lang::Ru, -22, "-22 сервера"},
      {Lang::Ru, kMin, "-9223372036854775808 серверов"},
      {Lang::En, 1, "1 server"},
      {Lang::En, 0, "0 servers"},
      {Lang::En, -1, "-1 server"},
      {Lang::En, kMin, "-9223372036854775808 servers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(plural(c.lang, "country_servers", c.n), c.want);
  }
}

TEST(FormatArgs, ReplacesInTurnOnTheGrowingResult) {
  struct Case {
    const char* text;
    std::vector<std::string_view> args;
    const char* want;
  };
  // Argument 0 is filled in throughout, then argument 1 in that result: "{0}" with "{1}" and "b"
  // turns into "{1}" and then "b". A placeholder without an argument stays, and "{10}" isn't taken
  // for "{1}" because the closing brace is part of the match.
  const Case cases[] = {
      {"{0} · opened {1}", {"#12", "today"}, "#12 · opened today"},
      {"{0} and {0}", {"x"}, "x and x"},
      {"{0}, {1}, {2}", {"a", "b"}, "a, b, {2}"},
      {"{0}", {"{1}", "b"}, "b"},
      {"{1}{0}", {"{0}"}, "{1}{0}"},
      {"{0}!", {""}, "!"},
      {"none {0}", {}, "none {0}"},
      {"{10} {1}", {"a", "b"}, "{10} b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_args_i18n(c.text, c.args), c.want);
  }
}

TEST(SiteTexts, NameTheHostOfTheWebBase) {
  const struct {
    const char* url;
    const char* host;
  } hosts[] = {
      {"https://quorvanet.example", "quorvanet.example"},
      {"https://quorvanet.example/", "quorvanet.example"},
      {"http://web.example:8080/path?x#y", "web.example"},
      {"site.example/app", "site.example"},
  };
  for (const auto& h : hosts) {
    EXPECT_EQ(host_of_url(h.url), h.host) << h.url;
  }

  const std::string host(host_of_url(qn::web_base));
  ASSERT_FALSE(host.empty());
  for (const char* key : {"sign_in_code_desc", "payment_web_desc", "redeem_desc"}) {
    for (const auto& [lang, file] : {std::pair{Lang::En, "en.toml"}, {Lang::Ru, "ru.toml"}}) {
      SCOPED_TRACE(::testing::Message() << key << " in " << file);
      // Read from the file's own text, since tr() returns it with {site} already filled in.
      const auto raw = load_table(file, builtin_text(file)).value().strings.at(key);
      ASSERT_NE(raw.find("{site}"), std::string::npos) << raw;
      std::string want = raw;
      // 6 is the length of "{site}".
      want.replace(want.find("{site}"), 6, host);
      EXPECT_EQ(tr(lang, key), want);
    }
  }
}

}  // namespace
}  // namespace quorvanet::i18n
