// Writers: compact and pretty texts, escapes, floats, and round trips.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/json/tagged.hpp"
#include "base/tests/support/json_sample.hpp"

namespace qn::json {
namespace {

using test::Inner;
using test::Sample;

// Sets fields to the edges of their ranges and to text that is hard to escape, so that a round
// trip fails if a writer or reader narrows a number or loses a character.
Sample full_sample() {
  std::string every_control;
  // Covers the 32 control characters, including NUL, which JSON does not allow unescaped in a
  // string.
  for (int c = 0; c < 0x20; ++c) {
    every_control += static_cast<char>(c);
  }
  Sample s;
  s.flag = true;
  // Adds the two characters that need a backslash, then U+2028, a character outside the 16-bit
  // range, and a slash, which needs no escape.
  s.text = every_control + "\"\\\u2028\U0001F600/";
  s.u8 = 255;
  s.u16 = 65535;
  s.u32 = 4294967295u;
  s.u64 = std::numeric_limits<std::uint64_t>::max();
  s.i64 = std::numeric_limits<std::int64_t>::min();
  s.f64 = 0.1;
  s.list = {"a", "", "\xc3\xa9"};
  // One optional record is present with its number empty, the other below has it filled, so both
  // states pass through the nested form.
  s.inner = {"n", std::nullopt};
  s.maybe = Inner{"m", 7};
  s.note = std::nullopt;
  s.currency = "EUR";
  return s;
}

TEST(JsonWriter, CompactTextIsOneLineInDeclarationOrder) {
  Sample s;
  s.text = "\x01\x1f\b\f\n\r\t\x7f";
  EXPECT_EQ(to_text(s), R"({"flag":false,"text":"\u0001\u001f\b\f\n\r\t)"
                        "\x7f"
                        R"(","u8":0,"u16":443,"u32":0,"u64":0,"i64":0,"f64":0.0,"list":[],)"
                        R"("inner":{"name":"","n":null},"maybe":null,"note":null,"currency":""})");
}

TEST(JsonWriter, RecordsReadBackEqualInBothStyles) {
  // 5e-324 is the smallest positive double and 1e16 is a whole number in the range where notations
  // may change. The comparison is exact, so the text must carry enough digits to give the same
  // double.
  for (double f : {0.1, 1e300, 5e-324, -2.5, 1e16, 123456789.0}) {
    auto s = full_sample();
    s.f64 = f;
    for (auto style : {Style::Compact, Style::Pretty}) {
      const auto text = to_text(s, style);
      SCOPED_TRACE(text);
      auto back = from_text<Sample>(text);
      ASSERT_TRUE(back) << fmt::format("{}", back.error());
      EXPECT_EQ(*back, s);
    }
  }
  // Holds a repeated key with two different empty containers, so losing an entry or swapping them
  // breaks the equality. Pretty style keeps empty containers on one line, as [] and {}.
  const Value v(
      Object{{"a", Value(Array{})}, {"a", Value(Object{})}, {"n", Value(std::int64_t{-3})}});
  EXPECT_EQ(*from_text<Value>(to_text(v, Style::Pretty)), v);
  EXPECT_EQ(to_text(v, Style::Pretty), "{\n  \"a\": [],\n  \"a\": {},\n  \"n\": -3\n}");
}

TEST(JsonWriter, FloatsAreShortestWithAPoint) {
  const struct {
    // Whole numbers keep ".0" so that they read back as floats, and negative zero keeps its sign.
    double value;
    const char* want;
  } cases[] = {{1.0, "1.0"},       {0.1, "0.1"},   {1e300, "1e300"},
               {5e-324, "5e-324"}, {-0.0, "-0.0"}, {100.0, "100.0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(to_text(c.value), c.want);
  }
  // JSON has no spelling for infinity, so null is written in its place.
  EXPECT_EQ(to_text(std::numeric_limits<double>::infinity()), "null");
  // Unlike to_text, describe_float writes plain digits without an exponent, for very large and
  // very small values alike.
  EXPECT_EQ(describe_float(1e21), "1000000000000000000000.0");
  EXPECT_EQ(describe_float(5e-7), "0.0000005");
}

// A stand-in for the host-change journal: a document with tagged entries.
struct Route {
  std::string dest;
  std::uint8_t prefix = 0;
  std::optional<std::string> gateway;
  std::optional<std::uint32_t> if_index;
  bool scoped = false;
  // No field is marked to be omitted when empty, so a missing gateway is written as null.
  static constexpr auto json_record =
      record<Route>("Route", required("dest", &Route::dest), required("prefix", &Route::prefix),
                    defaulted("gateway", &Route::gateway), defaulted("if_index", &Route::if_index),
                    defaulted("scoped", &Route::scoped));
};
struct Cmd {
  std::vector<std::string> argv;
  static constexpr auto json_record = record<Cmd>("Cmd", required("argv", &Cmd::argv));
};
using Undo = std::variant<Cmd, Route>;

}  // namespace

// Specialized outside the unnamed namespace, as templates of the enclosing one must be. "cmd" and
// "route" follow the order of Cmd and Route in the variant.
template <>
struct TaggedTraits<Undo> {
  static constexpr std::string_view names[] = {"cmd", "route"};
  static constexpr TagSpec spec{"kind", "internally tagged enum Undo", names};
};

namespace {

struct Doc {
  std::uint32_t version = 0;
  std::uint32_t pid = 0;
  std::vector<Undo> entries;
  static constexpr auto json_record =
      record<Doc>("Doc", required("version", &Doc::version), required("pid", &Doc::pid),
                  required("entries", &Doc::entries));
};

TEST(JsonWriter, PrettyJournalByteForByte) {
  // The Route is converted to the Undo variant, and the writer picks the tag "route" from the
  // alternative it holds.
  Doc doc{1, 812, {Route{"0.0.0.0", 1, std::nullopt, 7, false}}};
  const std::string want = R"({
  "version": 1,
  "pid": 812,
  "entries": [
    {
      "kind": "route",
      "dest": "0.0.0.0",
      "prefix": 1,
      "gateway": null,
      "if_index": 7,
      "scoped": false
    }
  ]
})";
  EXPECT_EQ(to_text(doc, Style::Pretty), want);
  EXPECT_EQ(to_text(Doc{1, 2, {}}, Style::Pretty),
            "{\n  \"version\": 1,\n  \"pid\": 2,\n  \"entries\": []\n}");
  auto back = from_text<Doc>(want);
  ASSERT_TRUE(back) << fmt::format("{}", back.error());
  ASSERT_EQ(back->entries.size(), 1u);
  // std::get throws if the entry was read as a Cmd, so this line also checks that the tag chose
  // the right alternative.
  EXPECT_EQ(std::get<Route>(back->entries[0]).if_index, 7u);
  // The tag comes after another field here. The position is the end of the value "rout", column
  // 57, not the start of the entry.
  auto bad = from_text<Doc>(R"({"version":1,"pid":2,"entries":[{"dest":"x","kind":"rout"}]})");
  EXPECT_EQ(fmt::format("{}", bad.error()),
            "unknown variant `rout`, expected one of `cmd`, `route` at line 1 column 57");
}

}  // namespace
}  // namespace qn::json
