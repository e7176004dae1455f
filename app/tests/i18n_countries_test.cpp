/*
 * Checks the built-in country table, the reader behind it, the lookup of names and regions and the
 * sort orders, then runs the Python script that writes such a table. The shipped table is parsed
 * once and shared. The generator tests take their codes from it, write a small pair of CLDR files
 * to a temporary directory, run the script as a separate process and read the result back with the
 * program's own reader. A shipped table that does not load therefore fails those tests as well.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/file.hpp"
#include "i18n/builtin.hpp"
#include "i18n/countries.hpp"
#include "i18n/country_table.hpp"
#include "tests/fixtures/process.hpp"

namespace quorvanet::i18n {
namespace {

// Parsed on the first call and kept for the rest of the process. If the file does not read,
// value() fails in whichever test asks first.
const CountryTable& shipped_countries() {
  static const CountryTable table =
      load_countries("countries.toml", builtin_text("countries.toml")).value();
  return table;
}

// The region counts add up to the total: 54 + 50 + 36 + 16 + 58 + 34 = 248. Comparing whole maps
// also rejects a misspelt or seventh region, so adding or moving a country means changing the
// numbers here.
TEST(CountryTable, ShipsEveryCountryInItsRegion) {
  const std::string_view text = builtin_text("countries.toml");
  EXPECT_TRUE(text.starts_with("# Names generated from CLDR 41 (unicode-cldr-core)\n# "));
  EXPECT_EQ(shipped_countries().size(), 248u);
  std::map<std::string, int> per_region;
  for (const auto& [code, info] : shipped_countries()) {
    ++per_region[info.region];
  }
  const std::map<std::string, int> want{{"americas", 54},    {"europe", 50}, {"asia", 36},
                                        {"middle_east", 16}, {"africa", 58}, {"oceania", 34}};
  EXPECT_EQ(per_region, want);

  // Rows that are easy to get wrong: the typographic apostrophe U+2019, names with brackets or a
  // dash, Russian short forms, and regions that are the table's own choice, such as Turkey under
  // middle_east and Chile under oceania.
  const std::vector<std::pair<std::string, CountryInfo>> rows{
      {"US", {"United States", "США", "americas"}},
      {"GB", {"United Kingdom", "Великобритания", "europe"}},
      {"RU", {"Russia", "Россия", "europe"}},
      {"AE", {"United Arab Emirates", "ОАЭ", "middle_east"}},
      {"KR", {"South Korea", "Республика Корея", "asia"}},
      {"KP", {"North Korea", "КНДР", "asia"}},
      {"CI", {"C\u00f4te d\u2019Ivoire", "Кот-д\u2019Ивуар", "africa"}},
      {"AX", {"Åland Islands", "Аландские о-ва", "europe"}},
      {"CD", {"Congo - Kinshasa", "Конго - Киншаса", "africa"}},
      {"MM", {"Myanmar (Burma)", "Мьянма (Бирма)", "asia"}},
      {"TR", {"Turkey", "Турция", "middle_east"}},
      {"CL", {"Chile", "Чили", "oceania"}},
      {"LV", {"Latvia", "Латвия", "europe"}},
  };
  for (const auto& [code, info] : rows) {
    EXPECT_EQ(shipped_countries().at(code), info) << code;
  }
}

// A row is either a table with named fields or an array in the order en, ru, region. Surplus
// fields or elements are ignored, while a missing or non-text one fails the whole file.
TEST(CountryTable, RowsNeedAllThreeTexts) {
  struct Case {
    const char* text;
    const char* error;  // empty: reads as DE Germany
  };
  // The message names the row when something is missing from it (`DE`) and the field when its
  // value has the wrong type (`DE.ru`).
  const Case cases[] = {
      {"DE = { en = \"Germany\", ru = \"Германия\", region = \"europe\", flag = 1 }", ""},
      {"DE = [\"Germany\", \"Германия\", \"europe\", \"extra\"]", ""},
      {"DE = { en = \"Germany\", region = \"europe\" }",
       "countries.toml: missing field `ru` for key `DE`"},
      {"DE = { en = \"Germany\", ru = 7, region = \"europe\" }",
       "countries.toml: invalid type: integer `7`, expected a string for key `DE.ru`"},
      {"DE = [\"Germany\", \"Германия\"]",
       "countries.toml: invalid length 2, expected struct CountryInfo with 3 elements for key "
       "`DE`"},
      {"DE = \"Germany\"",
       "countries.toml: invalid type: string \"Germany\", expected struct CountryInfo for key "
       "`DE`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto table = load_countries("countries.toml", c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(table) << table.error().full();
      EXPECT_EQ(table->at("DE"), (CountryInfo{"Germany", "Германия", "europe"}));
    } else {
      ASSERT_FALSE(table);
      EXPECT_EQ(table.error().full(), c.error);
    }
  }
}

TEST(CountryNames, UpperCaseTheCodeAndFallBackToIt) {
  struct Case {
    const char* code;
    Lang lang;
    const char* name;
    const char* region;
  };
  // Lookup ignores the case of the code. A code not in the table comes back in upper case as its
  // own name, with the region "other", in both languages. The upper-casing touches ASCII letters
  // alone: the two bytes of é in the last row stay as they are.
  const Case cases[] = {
      {"de", Lang::En, "Germany", "europe"},
      {"DE", Lang::Ru, "Германия", "europe"},
      {"ae", Lang::En, "United Arab Emirates", "middle_east"},
      {"zz", Lang::En, "ZZ", "other"},
      {"xk", Lang::Ru, "XK", "other"},
      {"", Lang::En, "", "other"},
      {"d\xc3\xa9", Lang::En, "D\xc3\xa9", "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(country_name(c.code, c.lang), c.name);
    EXPECT_EQ(country_region(c.code), c.region);
  }
}

// The comparators are used with stable_sort, so entries they hold equal keep the order they came
// in; DE and de, both Germany, show it.
TEST(CountrySorts, ThreeOrdersKeepEqualsInPlace) {
  std::vector<std::string> names{"US", "DE", "AX", "de"};
  std::stable_sort(names.begin(), names.end(), less_by_localized_name{Lang::En});
  // Names compare by their bytes, so Åland Islands comes after United States, not near the A's.
  EXPECT_EQ(names, (std::vector<std::string>{"DE", "de", "US", "AX"}));
  std::stable_sort(names.begin(), names.end(), less_by_localized_name{Lang::Ru});
  // Германия, Германия, США, Аландские о-ва: code-point order puts А first.
  EXPECT_EQ(names, (std::vector<std::string>{"AX", "DE", "de", "US"}));

  // A known latency goes before an unknown one, even one near the top of the 32-bit range. FR has
  // an entry without a value and PL no entry at all; the two count as equal and keep their order.
  const std::map<std::string, std::optional<std::uint32_t>> latencies{
      {"DE", 40}, {"FR", std::nullopt}, {"NL", 4294967294u}};
  std::vector<std::string> by_latency{"FR", "PL", "NL", "DE"};
  std::stable_sort(by_latency.begin(), by_latency.end(), less_by_mapped_value{&latencies});
  EXPECT_EQ(by_latency, (std::vector<std::string>{"DE", "NL", "FR", "PL"}));

  using Row = std::pair<std::string, std::string>;
  // Pairs each code with its English name, the shape less_pinned_first compares.
  const auto english = [](std::vector<std::string> codes) {
    std::vector<Row> rows;
    for (auto& code : codes) {
      rows.emplace_back(code, country_name(code, Lang::En));
    }
    return rows;
  };
  auto picker = english({"AT", "DE", "RU", "BE"});
  // The pins lead in the order given, RU before DE, and the rest follow by name: Austria, Belgium.
  std::stable_sort(picker.begin(), picker.end(), less_pinned_first{"RU", "DE"});
  EXPECT_EQ(picker, english({"RU", "DE", "AT", "BE"}));
  auto no_second = english({"BE", "DE", "AT"});
  std::stable_sort(no_second.begin(), no_second.end(), less_pinned_first{"DE", std::nullopt});
  EXPECT_EQ(no_second, english({"DE", "AT", "BE"}));
  // A code pinned twice is first; the display name, not the code, orders the rest.
  std::vector<Row> both{{"BE", "Zeta"}, {"FR", "Alpha"}, {"NL", "Omega"}};
  std::stable_sort(both.begin(), both.end(), less_pinned_first{"NL", "NL"});
  EXPECT_EQ(both, (std::vector<Row>{{"NL", "Omega"}, {"FR", "Alpha"}, {"BE", "Zeta"}}));
}

// The generator on a small CLDR pair of our own: every listed code, with the forms
// the real files have beside the plain names.
class CountriesGenerator : public ::testing::Test {
 protected:
  // Writes en.xml and ru.xml with a row for each shipped code, leaving out the Russian row of the
  // code passed in. US and CI have branches that do not look at that argument, so passing either
  // of them drops nothing.
  void write_pair(const std::string& skip_in_russian = "") {
    std::string en, ru;
    for (const auto& [code, info] : shipped_countries()) {
      if (code == "US") {
        en +=
            "<territory type=\"US\">United States</territory>"
            "<territory type=\"US\" alt=\"short\">US</territory>";
        // The short form stands before the plain one here and after it in the English row, so a
        // script that went by position would pick a wrong name in one of the two.
        ru +=
            "<territory type=\"US\" alt=\"short\">США</territory>"
            "<territory type=\"US\">Соединенные Штаты</territory>";
      } else if (code == "CI") {
        // The quote and the backslash need escaping in TOML, and the variant name must not replace
        // the plain one.
        en +=
            "<territory type=\"CI\">Quote \" and \\ back</territory>"
            "<territory type=\"CI\" alt=\"variant\">Ivory Coast</territory>";
        ru += "<territory type=\"CI\">Кот-д’Ивуар</territory>";
      } else {
        en += fmt::format("<territory type=\"{0}\">en {0}</territory>", code);
        if (code != skip_in_russian) {
          // The short form is a decoy: the script takes a Russian short name for US alone.
          ru += fmt::format(
              "<territory type=\"{0}\">ru {0}</territory>"
              "<territory type=\"{0}\" alt=\"short\">short {0}</territory>",
              code);
        }
      }
    }
    const auto ldml = [](const std::string& rows) {
      return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<ldml><localeDisplayNames>"
             "<territories>" +
             rows + "</territories></localeDisplayNames></ldml>\n";
    };
    dir.write("en.xml", ldml(en));
    dir.write("ru.xml", ldml(ru));
  }

  // Needs write_pair to have run first. The result carries the exit status and the output, which
  // the tests add to their failure messages.
  qn::test::RunResult generate(const std::filesystem::path& out) const {
    return qn::test::run({QN_PYTHON3, QN_COUNTRIES_SCRIPT, dir.path().string(), out.string()});
  }

  qn::test::TempDir dir;
};

TEST_F(CountriesGenerator, TakesPlainNamesExceptTheRussianShortUs) {
  write_pair();
  const auto out = dir.path() / "countries.toml";
  const auto run = generate(out);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string text = qn::read_file(out).value();
  // Searched with the line breaks on both sides, so the whole line has to match and nothing may
  // follow the closing brace.
  EXPECT_NE(text.find("\nAD = { en = \"en AD\", ru = \"ru AD\", region = \"europe\" }\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nCI = { en = \"Quote \\\" and \\\\ back\", ru = \"Кот-д’Ивуар\", "
                      "region = \"africa\" }\n"),
            std::string::npos);
  const auto table = load_countries("countries.toml", text).value();
  EXPECT_EQ(table.size(), 248u);
  EXPECT_EQ(table.at("US"), (CountryInfo{"United States", "США", "americas"}));
  // Read back, the escaped name is the original again, so writer and reader agree on the escaping.
  EXPECT_EQ(table.at("CI").en, "Quote \" and \\ back");

  // A second run on the same input has to give the same bytes, so that regenerating the file shows
  // real changes and nothing else.
  const auto again = dir.path() / "again.toml";
  ASSERT_EQ(generate(again).status, 0);
  EXPECT_EQ(qn::read_file(again).value(), text);
}

// One missing Russian name fails the run as a whole: the message names the code, and no output
// file is left that could be taken for a finished table.
TEST_F(CountriesGenerator, FailsWhenAListedCodeHasNoName) {
  write_pair("ZW");
  const auto out = dir.path() / "countries.toml";
  const auto run = generate(out);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("no name for ZW"), std::string::npos) << run.output;
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace quorvanet::i18n
