// Reading beyond the golden texts: nesting and skipping, buffered values, reading
// records from them, and the tagged form.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "base/json/tagged.hpp"
#include "base/tests/support/json_sample.hpp"

namespace qn::json {
namespace {

using test::Inner;
using test::Sample;

// Turns a result into one string, "ok" or the error text, so a table can state success and failure
// in the same column.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : fmt::format("{}", r.error());
}

// Knows a single field, so the key "x" in the test below is unknown and its value is skipped, not
// stored.
struct Holder {
  bool ok = false;
  static constexpr auto json_record = record<Holder>("Holder", defaulted("ok", &Holder::ok));
};

TEST(JsonReader, SkipsDeepValuesUnderUnknownKeysWithoutBudgetOrStack) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_EQ(error_of(from_text<Holder>(R"({"x":)" + deep + R"(,"ok":true})")), "ok");
  // Far deeper than any stack would take by recursion, and still checked.
  const std::string huge(10 << 20, '[');
  // The opening {"x": takes 5 columns, and the end of input is reported at the last bracket read,
  // column 5 + huge.size().
  EXPECT_EQ(error_of(from_text<Holder>(R"({"x":)" + huge)),
            fmt::format("EOF while parsing a list at line 1 column {}", 5 + huge.size()));
  // Five columns of prefix and 1000 brackets put "tru" at 1006 to 1008, so the fault is at 1009,
  // where a bracket stands in place of the "e". Skipped values still have their syntax checked.
  const std::string bad = std::string(1000, '[') + "tru" + std::string(1000, ']');
  EXPECT_EQ(error_of(from_text<Holder>(R"({"x":)" + bad + "}")),
            "expected ident at line 1 column 1009");
}

// The limit is met by the bracket that opens level 128, so 127 levels pass and the error names
// column 128. In the list of Sample, column 212 is the record's closing brace: 1 for the bracket,
// 200 blanks, then 11 characters of record.
TEST(JsonReader, BufferedValuesCountAgainstTheBudget) {
  const auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(from_text<Value>(nest(127)));
  EXPECT_EQ(error_of(from_text<Value>(nest(128))), "recursion limit exceeded at line 1 column 128");
  // Records and lists take levels too: Sample, its list.
  EXPECT_EQ(
      error_of(from_text<std::vector<Sample>>("[" + std::string(200, ' ') + "{\"list\":[]}]")),
      "missing field `flag` at line 1 column 212");
}

TEST(JsonReader, ValueKeepsOrderDuplicatesAndNumberKinds) {
  auto v =
      from_text<Value>(R"({"b":1,"a":-1,"b":1.0,"c":[null,true,"s"],"d":18446744073709551615})");
  ASSERT_TRUE(v) << fmt::format("{}", v.error());
  // Object is an ordered list of pairs, so both "b" entries stay, in their places. Equality also
  // tells the kinds apart: 1 is unsigned, -1 signed, 1.0 a double, and the last number fits only
  // the unsigned kind.
  const Object want{{"b", Value(std::uint64_t{1})},
                    {"a", Value(std::int64_t{-1})},
                    {"b", Value(1.0)},
                    {"c", Value(Array{Value(), Value(true), Value("s")})},
                    {"d", Value(std::uint64_t{18446744073709551615u})}};
  EXPECT_EQ(*v, Value(want));
  auto neg_zero = from_text<Value>("-0");
  ASSERT_TRUE(neg_zero);
  // No integer kind can hold the sign of -0, so it is read as a double; get returns null for
  // another kind.
  ASSERT_NE(neg_zero->get<double>(), nullptr);
}

TEST(JsonReader, RecordsFromValuesUseTheSameRulesWithoutPosition) {
  const auto read = [](const char* text) {
    // Reads in two steps, text to Value and Value to record. The dereference needs input that is
    // valid JSON; the faults under test arise in the second step, where no line or column is known
    // any more.
    return error_of(from_value<Sample>(*from_text<Value>(text)));
  };
  // An array fills the fields by position. [true,"x"] fails with length 10, not 2: the positions 2
  // to 9 have defaults, and index 10, "maybe", is the first that must be present. Eleven elements
  // are enough, as the two after it may be absent, and 14 are one too many.
  const struct {
    const char* input;
    const char* want;
  } cases[] = {
      {R"({"flag":true,"text":"x","u16":7})", "ok"},
      {R"({"text":"x"})", "missing field `flag`"},
      {R"({"flag":true,"text":"x","text":"y"})", "duplicate field `text`"},
      {R"({"flag":true,"text":"x","u16":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"flag":true,"text":"x","u64":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"flag":true,"text":"x","note":5})", "invalid type: integer `5`, expected a string"},
      {R"({"flag":null,"text":"x"})", "invalid type: null, expected a boolean"},
      {R"([true,"x"])", "invalid length 10, expected struct Sample with 13 elements"},
      {R"([true,"x",1,2,3,4,5,6.5,[],{"name":"n"},null])", "ok"},
      {R"([true,"x",1,2,3,4,5,6.5,[],{"name":"n"},null,null,"EUR",9])",
       "invalid length 14, expected 13 elements in sequence"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read(c.input), c.want);
  }
  // The -5 stands at index 6, the signed field, and the nested record is read from an array too.
  // The sequence stops before "currency", which gets its default.
  auto s = from_value<Sample>(*from_text<Value>(R"([true,"x",1,2,3,4,-5,6.5,["a"],["n",9],null])"));
  ASSERT_TRUE(s) << fmt::format("{}", s.error());
  EXPECT_EQ(s->i64, -5);
  EXPECT_EQ(s->inner, (Inner{"n", 9}));
  EXPECT_EQ(s->currency, "USD");
}

// Both fields are required, yet defaulted_as_whole lets an empty array through: absent fields keep
// what a default-built Whole holds, here "keep" and 0.
struct Whole {
  std::string a = "keep";
  std::uint32_t b = 0;
  static constexpr auto json_record =
      record<Whole>("Whole", required("a", &Whole::a), required("b", &Whole::b))
          .defaulted_as_whole();
};

TEST(JsonReader, DefaultsComeFromTheTableOrTheRecord) {
  auto s = from_text<Sample>(R"({"flag":true,"text":"x"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->u16, 443);
  // "USD" comes from the field table; a default-built Sample has an empty currency.
  EXPECT_EQ(s->currency, "USD");
  EXPECT_FALSE(s->maybe);
  auto w = from_text<Whole>("[]");
  ASSERT_TRUE(w) << fmt::format("{}", w.error());
  EXPECT_EQ(w->a, "keep");
}

// An internally tagged message of three variants, one without fields.
struct Start {
  std::string server;
  std::uint16_t port = 443;
  std::optional<std::string> probe;
  friend bool operator==(const Start&, const Start&) = default;
  // An empty probe is left out of the written text, while port is written even at its default of
  // 443.
  static constexpr auto json_record = record<Start>(
      "StartParams", required("server", &Start::server), defaulted("port", &Start::port),
      defaulted("probe", &Start::probe).omit_when_none());
};
// The record's name goes into messages as it stands, for example "expected struct variant
// Command::Ping with 1 element".
struct Ping {
  std::vector<std::string> hosts;
  friend bool operator==(const Ping&, const Ping&) = default;
  static constexpr auto json_record =
      record<Ping>("variant Command::Ping", required("hosts", &Ping::hosts));
};
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
  static constexpr auto json_record = record<Stop>("variant Command::Stop");
};
using Command = std::variant<Start, Ping, Stop>;

}  // namespace

// The specialization cannot stand in the unnamed namespace, which is therefore closed before it
// and opened again after. It has to come before the first read or write of a Command. The names
// match the variant's alternatives by position, so a reordering of one needs the same reordering
// of the other.
template <>
struct TaggedTraits<Command> {
  static constexpr std::string_view names[] = {"start", "ping", "stop"};
  static constexpr TagSpec spec{"cmd", "internally tagged enum Command", names};
};

namespace {

TEST(JsonTagged, TagAnywhereRestBufferedUntilTheVariantIsKnown) {
  // Faults found while the text is read, such as a bad tag or a trailing comma, carry a position;
  // faults in the buffered fields do not. In {"cmd":"Stop"} the tag ends at column 13. In array
  // form the tag comes first and is not counted, so ["stop",1] has length 1.
  const struct {
    const char* input;
    const char* want;
  } cases[] = {
      {R"({"server":"h","cmd":"start"})", "ok"},
      {R"({"cmd":"stop","reason":1,"x":{"y":[]}})", "ok"},
      {R"(["stop"])", "ok"},
      {R"(["ping",["a"]])", "ok"},
      {R"({"cmd":"start"})", "missing field `server`"},
      {R"({"cmd":"start","server":"h","port":null})", "invalid type: null, expected u16"},
      {R"({"cmd":"Stop"})",
       "unknown variant `Stop`, expected one of `start`, `ping`, `stop` at line 1 column 13"},
      {R"({"cmd":"stop","cmd":"stop"})", "duplicate field `cmd` at line 1 column 19"},
      {R"({})", "missing field `cmd` at line 1 column 2"},
      {R"([])", "missing field `cmd` at line 1 column 2"},
      {R"({"cmd":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 8"},
      {R"("stop")",
       "invalid type: string \"stop\", expected internally tagged enum Command at line 1 column 6"},
      {R"(["stop",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["ping",[],2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["ping"])", "invalid length 0, expected struct variant Command::Ping with 1 element"},
      {R"({"cmd":"stop","x":[1,]})", "trailing comma at line 1 column 22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(error_of(from_text<Command>(c.input)), c.want);
  }
  const Command start = Start{"h", 443, std::nullopt};
  EXPECT_EQ(*from_text<Command>(R"({"server":"h","cmd":"start"})"), start);
  // The tag is written first, wherever it stood in the input.
  EXPECT_EQ(to_text(start), R"({"cmd":"start","server":"h","port":443})");
  const Command probed = Start{"h", 1, "p"};
  EXPECT_EQ(*from_text<Command>(to_text(probed)), probed);
  EXPECT_EQ(to_text(Command{Stop{}}), R"({"cmd":"stop"})");
  // Nested in a list, a tagged fault gets the position where the list closed.
  EXPECT_EQ(error_of(from_text<std::vector<Command>>(R"([{"cmd":"ping"}] )")),
            "missing field `hosts` at line 1 column 16");
}

}  // namespace
}  // namespace qn::json
