// The line codec: what may surround a message, the limits, the exact bytes written,
// and generated values read back.

#include "helper/line_codec.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "base/build_info.hpp"

namespace qn::helper {
namespace {

// A decoded command is encoded again, so one string shows both that the line was accepted and what
// was read from it. The encoder adds a line feed, which the wanted texts must therefore include.
std::string decode_outcome(std::string_view line) {
  const auto got = decode_command_line(line);
  return got ? "ok " + encode_command(*got) : fmt::format("{}", got.error());
}

// A command that nests `levels` objects and arrays in all, the deepest ones under a
// key that stop does not know.
std::string nested_stop(std::size_t levels) {
  // The outer object is one level and the arrays are the rest, so `levels` must be at least 1. For
  // 128 levels the 127th bracket goes too deep: 18 bytes stand before the brackets, which puts it
  // at column 145.
  return R"({"cmd":"stop","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
         "}";
}

// A ping of one host, exactly `size` bytes long.
std::string ping_of_size(std::size_t size) {
  // Head and tail take 24 + 3 = 27 bytes. A smaller `size` would wrap the unsigned subtraction and
  // ask for a huge string.
  const std::string head = R"({"cmd":"ping","hosts":[")";
  const std::string tail = R"("]})";
  return head + std::string(size - head.size() - tail.size(), 'h') + tail;
}

TEST(HelperLineCodec, Framing) {
  const std::string stop = "ok {\"cmd\":\"stop\"}\n";
  struct Case {
    std::string name;
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      {"line feed", "{\"cmd\":\"stop\"}\n", stop},
      {"no line feed", R"({"cmd":"stop"})", stop},
      {"CR LF", "{\"cmd\":\"stop\"}\r\n", stop},
      {"trailing blanks and tabs", "{\"cmd\":\"stop\"} \t \t\n", stop},
      {"trailing NBSP", "{\"cmd\":\"stop\"}\u00a0", stop},
      {"trailing Unicode spaces", "{\"cmd\":\"stop\"}\u2029\u3000\u0085\v\f", stop},
      {"leading blanks", " \t\r\n{\"cmd\":\"stop\"}", stop},
      {"leading NBSP", "\u00a0{\"cmd\":\"stop\"}", "expected value at line 1 column 1"},
      {"two objects", R"({"cmd":"stop"}{"cmd":"stop"})", "trailing characters at line 1 column 15"},
      {"text after the object", R"({"cmd":"stop"} x)", "trailing characters at line 1 column 16"},
      {"fields fail before trailing text", R"({"cmd":"start"} x)", "missing field `server`"},
      {"position on a later line", "{\"cmd\":\n\"Stop\"}",
       "unknown variant `Stop`, expected one of `start`, `update_routing`, `set_adblock`, "
       "`ping`, `stop`, `heartbeat`, `shutdown` at line 2 column 6"},
      {"empty line", "", "EOF while parsing a value at line 1 column 0"},
      {"line feed alone", "\n", "EOF while parsing a value at line 1 column 0"},
      {"blank line", "   \t", "EOF while parsing a value at line 1 column 0"},
      {"127 levels", nested_stop(127), stop},
      {"128 levels under an unknown key", nested_stop(128),
       "recursion limit exceeded at line 1 column 145"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_outcome(c.line), c.want);
  }
}

TEST(HelperLineCodec, LineLimitIsOnTheLineAsPassed) {
  // The limit is 16 * 1024 * 1024 = 16777216 bytes, and a line of just that size still passes.
  const std::string longest = ping_of_size(max_line_bytes);
  ASSERT_EQ(longest.size(), 16'777'216u);
  const auto got = decode_command_line(longest);
  ASSERT_TRUE(got) << fmt::format("{}", got.error());
  const auto* ping = std::get_if<command::Ping>(&*got);
  ASSERT_NE(ping, nullptr);
  EXPECT_EQ(ping->hosts.size(), 1u);

  // Too long even though only its line feed is over.
  EXPECT_EQ(decode_outcome(longest + "\n"), "line too long");
  // The text is a command and not an event, yet the error is about length: size is checked before
  // content. The added blank counts too, although a shorter line may end in one.
  EXPECT_EQ(fmt::format("{}", decode_event_line(longest + " ").error()), "line too long");
}

// Fields that have a default get another value here, so a field dropped by the encoder shows up in
// the bytes. The empty flow matters most: it must be written as an empty string and not replaced
// by the default.
engine::StartParams every_field() {
  engine::StartParams p;
  p.server = "a.example";
  p.port = 8443;
  p.uuid = "u";
  p.sni = "s";
  p.public_key = "k";
  p.short_id = "ab";
  p.fingerprint = "firefox";
  p.flow = "";
  p.routing.direct_suffixes = {"ru"};
  p.routing.direct_exact = {"x.example"};
  p.routing.direct_cidrs = {"10.0.0.0/8"};
  p.routing.direct_geoip = {"CN"};
  p.routing.always_direct = {"1.2.3.4"};
  p.routing.adblock = true;
  p.dns = {"9.9.9.9"};
  p.mtu = 1500;
  p.probe = engine::ProbeSpec{"p.example", 80, "/"};
  return p;
}

TEST(HelperLineCodec, ExactBytes) {
  EXPECT_EQ(encode_command(command::Heartbeat{}), "{\"cmd\":\"heartbeat\"}\n");
  // The object has 19 bytes and the line feed makes 20.
  EXPECT_EQ(encode_command(command::Heartbeat{}).size(), 20u);
  EXPECT_EQ(encode_event(event::Result{"stop", true, std::nullopt}),
            "{\"evt\":\"result\",\"cmd\":\"stop\",\"ok\":true,\"error\":null}\n");
  EXPECT_EQ(encode_event(event::State{TunnelState::Stopped, std::nullopt}),
            "{\"evt\":\"state\",\"state\":\"stopped\",\"detail\":null}\n");
  // The protocol and program versions come from constants but are spelled out in the wanted text,
  // so changing either constant means changing this line.
  EXPECT_EQ(
      encode_event(event::Hello{"t", protocol_version, 7, std::string(program_version)}),
      "{\"evt\":\"hello\",\"token\":\"t\",\"version\":1,\"pid\":7,\"app_version\":\"0.4.9\"}\n");
  EXPECT_EQ(encode_event(event::PingResult{{{"1.1.1.1", 12}, {"h", std::nullopt}}}),
            "{\"evt\":\"ping_result\",\"results\":[{\"host\":\"1.1.1.1\",\"ms\":12},"
            "{\"host\":\"h\",\"ms\":null}]}\n");
  EXPECT_EQ(encode_command(command::SetAdblock{}), "{\"cmd\":\"set_adblock\",\"domains\":[]}\n");
  // The parameters stand at the top level beside "cmd", while routing and probe stay nested
  // objects. Key order is part of the check.
  EXPECT_EQ(
      encode_command(command::Start{every_field()}),
      "{\"cmd\":\"start\",\"server\":\"a.example\",\"port\":8443,\"uuid\":\"u\",\"sni\":\"s\","
      "\"public_key\":\"k\",\"short_id\":\"ab\",\"fingerprint\":\"firefox\",\"flow\":\"\","
      "\"routing\":{\"direct_suffixes\":[\"ru\"],\"direct_exact\":[\"x.example\"],"
      "\"direct_cidrs\":[\"10.0.0.0/8\"],\"direct_geoip\":[\"CN\"],"
      "\"always_direct\":[\"1.2.3.4\"],\"adblock\":true},\"dns\":[\"9.9.9.9\"],\"mtu\":1500,"
      "\"probe\":{\"host\":\"p.example\",\"port\":80,\"path\":\"/\"}}\n");
  // Only the quote, the backslash and characters below 0x20 are escaped, with the short form where
  // JSON has one and lower-case hex otherwise. 0x7f, U+2028 and other non-ASCII text go out as
  // they are.
  EXPECT_EQ(encode_event(event::Log{"warn", "q\"b\\s\b\f\n\r\t\x01\x1f\x7f é 日本 😀 \u2028"}),
            "{\"evt\":\"log\",\"level\":\"warn\","
            "\"msg\":\"q\\\"b\\\\s\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é 日本 😀 \u2028\"}\n");
}

TEST(HelperLineCodec, StartReadWithDefaultsWritesEveryKeyButProbe) {
  // "cmd" comes second here, so the decoder cannot rely on it being the first key.
  const auto got = decode_command_line(
      R"({"server":"a.example","cmd":"start","uuid":"u","sni":"s","public_key":"k","short_id":"ab"})");
  ASSERT_TRUE(got) << fmt::format("{}", got.error());
  const auto& p = std::get<command::Start>(*got).params;
  EXPECT_EQ(p.port, 443);
  EXPECT_EQ(p.fingerprint, "chrome");
  EXPECT_EQ(p.flow, "xtls-rprx-vision");
  EXPECT_EQ(p.routing, engine::RoutingSpec{});
  // Comparing with a default RoutingSpec would still pass if that default changed, so the suffix
  // list and the adblock flag are also checked directly.
  EXPECT_TRUE(p.routing.direct_suffixes.empty() && !p.routing.adblock);
  EXPECT_EQ(p.dns, (std::vector<std::string>{"1.1.1.1", "1.0.0.1"}));
  EXPECT_EQ(p.mtu, 1400);
  EXPECT_FALSE(p.probe);
  // The defaults are written out in full, but an absent probe leaves its key out, unlike the empty
  // optionals of events, which become null.
  EXPECT_EQ(encode_command(*got),
            "{\"cmd\":\"start\",\"server\":\"a.example\",\"port\":443,\"uuid\":\"u\",\"sni\":\"s\","
            "\"public_key\":\"k\",\"short_id\":\"ab\",\"fingerprint\":\"chrome\","
            "\"flow\":\"xtls-rprx-vision\",\"routing\":{\"direct_suffixes\":[],\"direct_exact\":[],"
            "\"direct_cidrs\":[],\"direct_geoip\":[],\"always_direct\":[],\"adblock\":false},"
            "\"dns\":[\"1.1.1.1\",\"1.0.0.1\"],\"mtu\":1400}\n");
}

// Random values of every message type: texts with control and non-ASCII characters,
// numbers at 0 and at their maximum, empty and long lists.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // Index 6 and above fall to the default case, so a type added to HelperCommand is generated only
  // once it has a case of its own here.
  HelperCommand command(std::size_t variant) {
    switch (variant) {
      case 0:
        return command::Start{params()};
      case 1:
        return command::UpdateRouting{routing()};
      case 2:
        return command::SetAdblock{texts()};
      case 3:
        return command::Ping{texts()};
      case 4:
        return command::Stop{};
      case 5:
        return command::Heartbeat{};
      default:
        return command::Shutdown{};
    }
  }

  HelperEvent event(std::size_t variant) {
    switch (variant) {
      case 0:
        return event::Hello{text(), number<std::uint32_t>(), number<std::uint32_t>(), text()};
      case 1:
        return event::Result{text(), coin(), maybe_text()};
      case 2:
        // The cast checks nothing, so the bound has to match the enum: below(4) gives 0 to 3.
        return event::State{static_cast<TunnelState>(below(4)), maybe_text()};
      case 3:
        return event::Stats{number<std::uint64_t>(), number<std::uint64_t>(),
                            number<std::uint64_t>(), number<std::uint64_t>()};
      case 4: {
        event::PingResult r;
        for (std::size_t n = list_size(); n > 0; --n) {
          r.results.push_back(
              {text(), coin() ? std::optional(number<std::uint32_t>()) : std::nullopt});
        }
        return r;
      }
      default:
        return event::Log{text(), text()};
    }
  }

 private:
  std::size_t below(std::size_t n) {
    // The distribution includes both ends, hence n - 1. `n` must be at least 1, since 0 would wrap
    // to the largest size_t.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  bool coin() { return below(2) == 1; }

  template <class T>
  T number() {
    // A third of the draws are 0 and a third the maximum, values a uniform draw would hardly ever
    // give. For 64 bits the maximum also shows up a codec that passes numbers through a double.
    switch (below(3)) {
      case 0:
        return 0;
      case 1:
        return std::numeric_limits<T>::max();
      default:
        return std::uniform_int_distribution<T>()(rng_);
    }
  }

  std::string text() {
    static constexpr std::string_view pieces[] = {
        "a",      "Z",      "0",      " ",          "\"",      "\\",   "/",    "\b",
        "\f",     "\n",     "\r",     "\t",         "\x01",    "\x1f", "\x7f", "\u00e9",
        "\u00a0", "\u2028", "\u65e5", "\U0001F600", "\\u0041", "{",    "]"};
    std::string out;
    // One text in eight has 300 pieces; the others have 0 to 11, so empty texts occur as well.
    const std::size_t n = below(8) == 0 ? 300 : below(12);
    for (std::size_t i = 0; i < n; ++i) {
      out += pieces[below(std::size(pieces))];
    }
    return out;
  }
  std::optional<std::string> maybe_text() { return coin() ? std::optional(text()) : std::nullopt; }

  // One list in six has 200 entries and the others 0 to 3.
  std::size_t list_size() { return below(6) == 0 ? 200 : below(4); }
  std::vector<std::string> texts() {
    std::vector<std::string> out(list_size());
    for (auto& t : out) {
      t = text();
    }
    return out;
  }

  // Braces evaluate their members from left to right, so the same seed fills the same lists.
  // Function arguments in parentheses would give no such order.
  engine::RoutingSpec routing() { return {texts(), texts(), texts(), texts(), texts(), coin()}; }

  engine::StartParams params() {
    engine::StartParams p;
    p.server = text();
    p.port = number<std::uint16_t>();
    p.uuid = text();
    p.sni = text();
    p.public_key = text();
    p.short_id = text();
    p.fingerprint = text();
    p.flow = text();
    p.routing = routing();
    p.dns = texts();
    p.mtu = number<std::uint16_t>();
    if (coin()) {
      p.probe = engine::ProbeSpec{text(), number<std::uint16_t>(), text()};
    }
    return p;
  }

  // All draws advance this one engine, so adding or moving a draw changes every value after it for
  // a given seed.
  std::mt19937_64 rng_;
};

TEST(HelperLineCodec, GeneratedValuesReadBackEqual) {
  // The seed is new on each run, and the trace prints it on failure; setting it here by hand
  // repeats the failing values.
  const std::uint64_t seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  Generator gen(seed);
  for (int round = 0; round < 300; ++round) {
    // The remainder takes the alternatives in turn, so 300 rounds visit each index many times.
    const auto command = gen.command(round % std::variant_size_v<HelperCommand>);
    const auto command_line = encode_command(command);
    const auto command_back = decode_command_line(command_line);
    ASSERT_TRUE(command_back) << command_line << fmt::format("{}", command_back.error());
    ASSERT_TRUE(*command_back == command) << command_line;

    const auto event = gen.event(round % std::variant_size_v<HelperEvent>);
    const auto event_line = encode_event(event);
    const auto event_back = decode_event_line(event_line);
    ASSERT_TRUE(event_back) << event_line << fmt::format("{}", event_back.error());
    ASSERT_TRUE(*event_back == event) << event_line;
  }
}

}  // namespace
}  // namespace qn::helper
