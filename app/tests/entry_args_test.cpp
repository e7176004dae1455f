/*
 * Checks the way from argument words to launch values: the readers of single options and numbers,
 * the client's parser, the report printed for an error, and the window size chosen at the end. The
 * parsing tests walk through tables, so a new rule is usually a new row. Refused arguments are
 * compared by their full message, which is part of the behaviour, and must also count as argument
 * errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "entry/args.hpp"
#include "entry/client.hpp"
#include "entry/report.hpp"

namespace quorvanet::entry {
namespace {

using Args = std::vector<std::string>;

// The first word is skipped as the mode name, and the value is whatever word follows the option,
// even one that looks like an option. Words are not used up in pairs: with "--ipc --token-file
// /t", --ipc gives "--token-file" and --token-file still gives "/t".
TEST(OptionValue, LooksAtTheFirstOccurrenceOnly) {
  struct Case {
    Args args;
    std::string name;
    std::optional<std::string> value;
  } cases[] = {
      {{"--helper", "--ipc", "unix:/tmp/x"}, "--ipc", "unix:/tmp/x"},
      {{"--helper", "--ipc", "unix:/tmp/x"}, "--token-file", std::nullopt},
      // Last: absent, and the search does not go on.
      {{"--helper", "--token-file", "/t", "--ipc"}, "--ipc", std::nullopt},
      {{"--helper", "--ipc", "a", "--ipc", "b"}, "--ipc", "a"},
      {{"--helper", "--ipc", "--token-file", "/t"}, "--ipc", "--token-file"},
      {{"--helper", "--ipc", "--token-file", "/t"}, "--token-file", "/t"},
      // The mode name itself is never an option.
      {{"--ipc", "x"}, "--ipc", std::nullopt},
      {{}, "--ipc", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(option_value(c.args, c.name), c.value) << c.args.size() << " " << c.name;
  }
}

TEST(ParseU32Arg, DigitsAfterOnePlusWithin32Bits) {
  // 4294967295 is 2^32 - 1, the largest value accepted; one more gives nothing instead of wrapping
  // to 0. The twenty nines do not fit 64 bits either, so a wider integer alone would not catch
  // them. Leading zeros stay decimal: "00012" is 12, not an octal number.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"0", 0},
      {"1000", 1000},
      {"+1000", 1000},
      {"4294967295", 4294967295u},
      {"4294967296", {}},
      {"-5", {}},
      {"abc", {}},
      {"", {}},
      {"+", {}},
      {"++1", {}},
      {" 1", {}},
      {"1 ", {}},
      {"0x10", {}},
      {"00012", 12},
      {"99999999999999999999", {}},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(parse_u32_arg(text), value) << text;
  }
}

TEST(ParseF32, TheDecimalGrammarAndItsWords) {
  const float inf = std::numeric_limits<float>::infinity();
  // Going out of range is not an error: 1e39 is above the largest float, about 3.4e38, and becomes
  // infinity, while 1e-50 is too small for any float and becomes 0.
  const std::pair<std::string, float> good[] = {
      {"800", 800},  {"+1.5", 1.5}, {"-2", -2},       {"5.", 5},    {".5", 0.5},
      {"1e3", 1000}, {"1E+2", 100}, {"2.5e-1", 0.25}, {"inf", inf}, {"-Infinity", -inf},
      {"1e39", inf}, {"1e-50", 0},  {"007", 7},
  };
  for (const auto& [text, value] : good) {
    auto parsed = parse_f32(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, value) << text;
  }
  for (const char* text : {"nan", "NaN", "-nAn"}) {
    auto parsed = parse_f32(text);
    ASSERT_TRUE(parsed) << text;
    // NaN is unequal even to itself, so the equality check of the table above cannot be used.
    EXPECT_TRUE(std::isnan(*parsed)) << text;
  }
  // The C function strtof would take several of these, such as "0x10", "nan(1)" and " 1", or stop
  // after the valid part of "1,5". Here the whole text must fit the decimal grammar.
  for (const char* text : {"abc", ".", "+", "e5", "1e", "1e+", "0x10", "nan(1)", " 1", "1 ", "1,5",
                           "infinit", "1.2.3", "--1", "in f"}) {
    auto parsed = parse_f32(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().full(), "invalid float literal") << text;
    EXPECT_TRUE(is_argument_error(parsed.error()));
  }
  EXPECT_EQ(parse_f32("").error().full(), "cannot parse float from empty string");
}

TEST(ClientArgs, OptionsDefaultsAndMistakes) {
  // Each expected record starts from the defaults and sets only what the words should change. The
  // width is 900 because the later of the two --width options wins.
  LaunchOptions screenshot;
  screenshot.screenshot = "out.png";
  screenshot.screen = "servers";
  screenshot.width = 900;
  screenshot.height = 500;
  screenshot.state_connected = true;
  screenshot.dark_theme = true;
  screenshot.live = true;
  screenshot.lang = Lang::Ru;
  screenshot.chrome = ChromeStyle::Windows;

  LaunchOptions screen_help;
  screen_help.screen = "--help";

  // Only chrome is set: the unknown words for language, theme and state leave those fields as in a
  // fresh LaunchOptions, while "mac" gives Macos.
  LaunchOptions odd_values;
  odd_values.chrome = ChromeStyle::Macos;

  struct Case {
    Args args;
    qn::Result<ClientCommand> expected;
  } cases[] = {
      {{}, LaunchOptions{}},
      {{"--screenshot", "out.png", "--screen", "servers", "--width", "800", "--width", "900",
        "--height", "500", "--state", "connected", "--theme", "dark", "--live", "--lang", "ru",
        "--chrome", "windows"},
       screenshot},
      // Case-sensitive values; unknown ones mean the default.
      {{"--lang", "de", "--theme", "DARK", "--chrome", "mac", "--state", "Connected"}, odd_values},
      {{"--screen", "--help"}, screen_help},
      {{"--width"}, argument_error("--width needs a value")},
      {{"--width", "abc"}, argument_error("invalid float literal")},
      {{"--height", ""}, argument_error("cannot parse float from empty string")},
      {{"--foo", "--help"}, argument_error("unknown argument --foo")},
      {{"--helperx"}, argument_error("unknown argument --helperx")},
      {{"--width=5"}, argument_error("unknown argument --width=5")},
      {{"-H"}, argument_error("unknown argument -H")},
      {{"--version", "--foo"}, ShowVersion{}},
      {{"--live", "-h", "--foo"}, ShowHelp{}},
      {{"--help"}, ShowHelp{}},
  };
  for (const auto& c : cases) {
    const std::string label = c.args.empty() ? "(none)" : c.args.front();
    auto parsed = parse_client_args(c.args);
    if (c.expected) {
      ASSERT_TRUE(parsed) << label << ": " << parsed.error().full();
      EXPECT_EQ(*parsed, *c.expected) << label;
    } else {
      ASSERT_FALSE(parsed) << label;
      EXPECT_EQ(parsed.error().full(), c.expected.error().full()) << label;
      EXPECT_TRUE(is_argument_error(parsed.error())) << label;
    }
  }
}

TEST(ClientArgs, UsageTextIsItsFixedBytes) {
  EXPECT_EQ(usage_text,
            "quorvanet [--screenshot OUT.png --screen home|servers|account|devices|payment|redeem|"
            "support|ticket|newticket|bypass|route|picker|login --width W --height H --lang en|ru "
            "--state connected --chrome windows|linux|macos --theme light|dark]\n");
  EXPECT_EQ(usage_text.size(), 237u);
}

TEST(ErrorReport, MessageThenNumberedCauses) {
  // The context added last is the headline, with the causes below it from the outside in. A single
  // cause has no number; two or more are counted from 0. Without a cause the report is one line.
  const std::pair<qn::Error, std::string> cases[] = {
      {qn::io_other("unknown argument --foo"), "Error: unknown argument --foo\n"},
      {qn::Error::os(2).context("open /x"),
       "Error: open /x\n\nCaused by:\n    No such file or directory (os error 2)\n"},
      {qn::io_other("root").context("inner").context("outer"),
       "Error: outer\n\nCaused by:\n    0: inner\n    1: root\n"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error_report(error), text);
  }
}

TEST(LaunchValues, WindowSizePerModeMendedWhenUnusable) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  LaunchOptions client;
  client.width = 500;  // not used in client mode
  EXPECT_EQ(launch_values(client, std::nullopt).size, client_window_size);
  EXPECT_EQ(launch_values(client, store::WindowSize{1300, 900}).size,
            (store::WindowSize{1300, 900}));
  // Each side is mended by itself: the NaN width becomes 960 and the usable height of 900 stays.
  // NaN makes every ordering comparison false, so a plain "width <= 0" would let it through.
  EXPECT_EQ(launch_values(client, store::WindowSize{nan, 900}).size, (store::WindowSize{960, 900}));
  EXPECT_EQ(launch_values(client, store::WindowSize{-1, 0}).size, client_window_size);

  LaunchOptions shot;
  shot.screenshot = "a.png";
  shot.screen = "route";
  // parse_f32 accepts "inf", so a size must be checked for being finite as well as positive.
  shot.width = inf;
  shot.height = 700;
  shot.lang = Lang::En;
  const auto values = launch_values(shot, store::WindowSize{1300, 900});  // config unread
  // A screenshot takes its size from the options and not from the saved window: the infinite width
  // falls back to 1120, the given height of 700 stays, and 1300 by 900 is ignored.
  EXPECT_EQ(values.size, (store::WindowSize{1120, 700}));
  EXPECT_EQ(values.screenshot, (ScreenshotJob{"a.png", "route"}));
  EXPECT_EQ(values.lang, Lang::En);
  EXPECT_FALSE(launch_values(client, std::nullopt).screenshot);
}

}  // namespace
}  // namespace quorvanet::entry
