/*
 * Checks the reader of the text tables, compares the shipped English and Russian tables with each
 * other and with expected rows, and searches the program's sources for keys the tables lack. The
 * two shipped tables are parsed once and shared by the tests. The last test reads the source tree
 * at run time, so the directory compiled into the test has to exist where it runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/file.hpp"
#include "i18n/builtin.hpp"
#include "i18n/table.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::i18n {
namespace {

// Both tables are loaded on the first call, whichever is asked for. A name other than "ru.toml"
// gives the English table, so a mistyped name does not fail here.
const Table& shipped_table(std::string_view name) {
  static const Table en = load_table("en.toml", builtin_text("en.toml")).value();
  static const Table ru = load_table("ru.toml", builtin_text("ru.toml")).value();
  return name == "ru.toml" ? ru : en;
}

// A multiset, so repeats count but order does not: a translation may move {0}, yet using it twice
// where the other language has it once is a difference. Names in braces are matched in lower-case
// letters and digits; {} and {Name} are passed over.
std::multiset<std::string> placeholders(const std::string& text) {
  static const std::regex placeholder(R"(\{[a-z0-9]+\})");
  std::multiset<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder);
       it != std::sregex_iterator(); ++it) {
    found.insert(it->str());
  }
  return found;
}

// Sorted into a set, so two tables compare equal whatever order their maps run in.
template <class Map>
std::set<std::string> keys_of(const Map& map) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map) {
    keys.insert(key);
  }
  return keys;
}

// What is absent reads as empty and unknown sections are skipped, but a value of the wrong type
// fails the whole file. Each message opens with the name passed to load_table, which is how a
// failure in one of several files is told apart.
TEST(TableLoader, ReadsWhatIsThereAndNamesTheFileOnFailure) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // empty: reads
  };
  // The key in a message is the innermost one, `a` and not `strings.a`. Syntax errors count lines
  // and columns from 1: in the third line, "b = ", the missing value is noticed at the line break
  // in column 5.
  const Case cases[] = {
      {"strings only", "[strings]\na = \"A\"\n", ""},
      {"empty", "# nothing\n", ""},
      {"other keys skipped", "version = 3\n[strings]\na = \"A\"\n[extra]\nb = 1\n", ""},
      {"broken", "[strings]\na = \"A\"\nb = \n",
       "ru.toml: Error while parsing key-value pair: expected value, saw '\\n' at line 3 "
       "column 5"},
      {"text of the wrong kind", "[strings]\na = 5\n",
       "ru.toml: invalid type: integer `5`, expected a string for key `a`"},
      {"strings not a table", "strings = \"x\"\n",
       "ru.toml: invalid type: string \"x\", expected a map for key `strings`"},
      {"plural not a table", "[plurals]\nn = \"x\"\n",
       "ru.toml: invalid type: string \"x\", expected a map for key `n`"},
      {"plural form of the wrong kind", "[plurals.n]\none = true\n",
       "ru.toml: invalid type: boolean `true`, expected a string for key `one`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto table = load_table("ru.toml", c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(table) << table.error().full();
      // None of the texts that read has a plurals section, so a leftover entry would be a mistake
      // of the reader.
      EXPECT_TRUE(table->plurals.empty());
    } else {
      ASSERT_FALSE(table);
      EXPECT_EQ(table.error().full(), c.error);
    }
  }
  // The loop above looks at errors and plurals; this checks that a string's value arrives as well.
  EXPECT_EQ(load_table("en.toml", "[strings]\na = \"A\"\n").value().strings.at("a"), "A");
}

// A built-in table that does not read ends the process as a crash does, so the
// panic hook logs what failed.
TEST(TableLoaderDeathTest, AFailureEndsTheProcessNamingTheFile) {
  // In this style googletest starts the test program afresh for the child process instead of just
  // forking, which holds up when other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The "what():" in the pattern is how the C++ runtime reports an uncaught exception, so the
  // process has to end that way and not by a plain exit.
  EXPECT_DEATH(loaded_or_stop(load_table("ru.toml", "[strings]\na = \n")),
               "what\\(\\): +ru.toml: .* at line 2 column 5");
}

// Beyond equal keys, each pair of texts must be non-empty and take the same placeholders, or an
// argument would be dropped or shown as raw braces in one language.
TEST(ShippedTables, HoldTheSameKeysAndPlaceholders) {
  const Table& en = shipped_table("en.toml");
  const Table& ru = shipped_table("ru.toml");
  // Changes with each string added or removed. The Russian count needs no line of its own, as the
  // key sets are compared next.
  EXPECT_EQ(en.strings.size(), 250u);
  EXPECT_EQ(keys_of(en.strings), keys_of(ru.strings));
  EXPECT_EQ(keys_of(en.plurals), keys_of(ru.plurals));
  for (const auto& [key, english] : en.strings) {
    SCOPED_TRACE(key);
    const auto& russian = ru.strings.at(key);
    EXPECT_FALSE(english.empty());
    EXPECT_FALSE(russian.empty());
    EXPECT_EQ(placeholders(english), placeholders(russian)) << english << " | " << russian;
  }
  // The plural categories CLDR gives whole numbers and fractions in the two languages. Russian has
  // four: 1 is one, 3 is few, 5 is many, and a fraction such as 1.5 is other.
  const std::set<std::string> english_categories{"one", "other"};
  const std::set<std::string> russian_categories{"one", "few", "many", "other"};
  for (const auto& [key, forms] : en.plurals) {
    SCOPED_TRACE(key);
    EXPECT_EQ(keys_of(forms), english_categories);
    EXPECT_EQ(keys_of(ru.plurals.at(key)), russian_categories);
    for (const auto* table : {&en, &ru}) {
      for (const auto& [category, text] : table->plurals.at(key)) {
        // Each form holds {0} exactly once, the "one" form too: in Russian that form also serves
        // 21 and 31, so the number can't be written into the text.
        EXPECT_EQ(placeholders(text), std::multiset<std::string>{"{0}"}) << category;
      }
    }
  }
}

TEST(ShippedTables, PluralTablesAndTellingRows) {
  using Forms = std::map<std::string, std::string>;
  // Takes the forms in the order one, few, many, other. The last differs between entries:
  // servers_count, country_servers and plan_duration repeat the few form in it,
  // custom_rules_active and the devices_ago entries the many form.
  const auto ru4 = [](std::string one, std::string few, std::string many, std::string other) {
    return Forms{{"one", one}, {"few", few}, {"many", many}, {"other", other}};
  };
  const std::map<std::string, std::pair<Forms, Forms>> plurals{
      {"servers_count",
       {{{"one", "{0} location"}, {"other", "{0} locations"}},
        ru4("{0} локация", "{0} локации", "{0} локаций", "{0} локации")}},
      {"country_servers",
       {{{"one", "{0} server"}, {"other", "{0} servers"}},
        ru4("{0} сервер", "{0} сервера", "{0} серверов", "{0} сервера")}},
      {"plan_duration",
       {{{"one", "{0} day"}, {"other", "{0} days"}},
        ru4("{0} день", "{0} дня", "{0} дней", "{0} дня")}},
      {"custom_rules_active",
       {{{"one", "{0} rule active · saved automatically"},
         {"other", "{0} rules active · saved automatically"}},
        ru4("{0} правило активно · сохраняется автоматически",
            "{0} правила активно · сохраняется автоматически",
            "{0} правил активно · сохраняется автоматически",
            "{0} правил активно · сохраняется автоматически")}},
      {"devices_ago_min",
       {{{"one", "Seen {0} min ago"}, {"other", "Seen {0} min ago"}},
        ru4("Был в сети {0} мин назад", "Был в сети {0} мин назад", "Был в сети {0} мин назад",
            "Был в сети {0} мин назад")}},
      {"devices_ago_hour",
       {{{"one", "Seen {0} hour ago"}, {"other", "Seen {0} hours ago"}},
        ru4("Был в сети {0} час назад", "Был в сети {0} часа назад", "Был в сети {0} часов назад",
            "Был в сети {0} часов назад")}},
      {"devices_ago_day",
       {{{"one", "Seen {0} day ago"}, {"other", "Seen {0} days ago"}},
        ru4("Был в сети {0} день назад", "Был в сети {0} дня назад", "Был в сети {0} дней назад",
            "Был в сети {0} дней назад")}},
  };
  // Copied into an ordered map of the same type as the expected forms, so the two can be compared
  // and printed.
  const auto forms_of = [](const Table& table, const std::string& key) {
    const auto& forms = table.plurals.at(key);
    return Forms(forms.begin(), forms.end());
  };
  for (const auto& [key, want] : plurals) {
    SCOPED_TRACE(key);
    EXPECT_EQ(forms_of(shipped_table("en.toml"), key), want.first);
    EXPECT_EQ(forms_of(shipped_table("ru.toml"), key), want.second);
  }

  // A sample from across the tables. The names of the languages themselves, lang_en and lang_ru,
  // are the same in both tables, so a user can find their own whichever is set.
  const struct {
    const char* key;
    const char* en;
    const char* ru;
  } rows[] = {
      {"app_name", "Quorvanet", "Quorvanet"},
      {"cd_back", "Back", "Назад"},
      {"loading", "Loading…", "Загрузка…"},
      {"retry", "Retry", "Повторить"},
      {"cancel", "Cancel", "Отмена"},
      {"on", "On", "Вкл"},
      {"off", "Off", "Выкл"},
      {"copied", "Copied to clipboard", "Скопировано"},
      {"unknown", "Unknown", "Неизвестно"},
      {"lang_system", "System", "Системный"},
      {"lang_en", "English", "English"},
      {"lang_ru", "Русский", "Русский"},
      {"login_subtitle", "Sign in to your Quorvanet account.", "Войдите в свой аккаунт Quorvanet."},
      {"support_team", "Quorvanet Support", "Поддержка Quorvanet"},
  };
  for (const auto& row : rows) {
    // Goes through tr and not through the table, so the lookup the program uses is checked along
    // with the text.
    EXPECT_EQ(tr(Lang::En, row.key), row.en);
    EXPECT_EQ(tr(Lang::Ru, row.key), row.ru);
  }
}

// The (function, key) of each key literal passed to tr or plural.
std::vector<std::pair<std::string, std::string>> key_literals(const std::string& text) {
  // The character before the name may not be a letter, digit, underscore, dot or ">", which rules
  // out str(, t.tr( and p->tr( but lets i18n::tr( through. The first argument may hold no comma or
  // parenthesis, so a call such as tr(lang(), "x") is not found. White space may include line
  // breaks.
  static const std::regex lookup(R"((?:^|[^\w.>])(tr|plural)\(\s*[^,()]+,\s*"([^"]*)\")");
  std::vector<std::pair<std::string, std::string>> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), lookup);
       it != std::sregex_iterator(); ++it) {
    // Copies the two groups out, as the matches themselves point into the text searched.
    found.emplace_back((*it)[1], (*it)[2]);
  }
  return found;
}

// A key literal that neither table holds would show raw on screen. The tests' own
// fixture keys are not the program's.
TEST(ShippedTables, HoldEveryKeyTheSourcesLookUp) {
  // Tries the pattern on a known sample first: if it matched nothing, the search below would pass
  // without having checked a single key. The sample covers a qualified call, a call broken over
  // two lines and a member call that must be skipped.
  const std::vector<std::pair<std::string, std::string>> sample{{"tr", "nav_home"},
                                                                {"plural", "servers_count"}};
  EXPECT_EQ(key_literals("label(tr(app.lang, \"nav_home\"));\n"
                         "i18n::plural(lang_,\n    \"servers_count\", n); t.tr(lang, \"x\");"),
            sample);

  namespace fs = std::filesystem;
  const fs::path app = QN_APP_SOURCE_DIR;
  for (const auto& entry : fs::recursive_directory_iterator(app)) {
    const auto& path = entry.path();
    const auto relative = path.lexically_relative(app);
    // Compares the first part of the path relative to the source directory, so just the top-level
    // tests directory is left out.
    if (*relative.begin() == "tests" ||
        (path.extension() != ".cpp" && path.extension() != ".hpp")) {
      continue;
    }
    for (const auto& [kind, key] : key_literals(qn::read_file(path).value())) {
      SCOPED_TRACE(::testing::Message() << relative << ": " << kind << " \"" << key << "\"");
      for (const char* file : {"en.toml", "ru.toml"}) {
        const Table& table = shipped_table(file);
        // The function decides where the key must be: tr reads strings, plural reads plurals. A
        // key present in the wrong section fails, and so does one present in a single language.
        EXPECT_TRUE(kind == "tr" ? table.strings.contains(key) : table.plurals.contains(key))
            << file;
      }
    }
  }
}

}  // namespace
}  // namespace quorvanet::i18n
