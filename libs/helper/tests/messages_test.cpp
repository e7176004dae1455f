// Every message form read from one line: the value it gives or its whole error text.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "helper/line_codec.hpp"

namespace qn::helper {
namespace {

// Holds the same five values as kRequired, so the two have to change together. The other fields
// keep the defaults of StartParams, which makes this the expected value for a line that leaves the
// optional keys out.
engine::StartParams minimal_params() {
  engine::StartParams p;
  p.server = "a.example";
  p.uuid = "u";
  p.sni = "s";
  p.public_key = "k";
  p.short_id = "ab";
  return p;
}

// The five required keys, to follow a "cmd" entry.
constexpr std::string_view kRequired =
    R"("server":"a.example","uuid":"u","sni":"s","public_key":"k","short_id":"ab")";

// Puts the extra text straight after the last required value, so it has to bring its own leading
// comma, as in `,"mtu":600`. The doubled braces are fmt's way of writing one literal brace; braces
// inside the extra text need no doubling, because it is an argument and not part of the format.
std::string start_with(std::string_view extra) {
  return fmt::format(R"({{"cmd":"start",{}{}}})", kRequired, extra);
}

// The command names in the order the unknown-variant error lists them. Error texts are compared
// whole, so adding, renaming or reordering a command means changing this string too.
constexpr std::string_view kCommandNames =
    "`start`, `update_routing`, `set_adblock`, `ping`, `stop`, `heartbeat`, `shutdown`";
// The same for the tunnel states, which a "state" event can give as a plain string or as the key
// of a one-entry map.
constexpr std::string_view kStateNames = "`probing`, `connected`, `stopped`, `failed`";

// One table entry: the text to decode and what must come of it.
struct Row {
  std::string line;
  // A command or an event that the line reads as, or the error text it gives with
  // the decoder of `event`.
  std::variant<HelperCommand, HelperEvent, std::string> want;
  // Picks the decoder. It has to be stored because an expected error text does not tell whether
  // the line was meant as a command or as an event.
  bool event = false;
};

// These four builders set the wanted value and the decoder flag together, so a row made through
// them cannot pair a command value with the event decoder. The two command builders leave the flag
// at its default, false.
Row command(std::string line, HelperCommand want) { return {std::move(line), std::move(want)}; }
Row command_error(std::string line, std::string want) { return {std::move(line), std::move(want)}; }
Row event(std::string line, HelperEvent want) { return {std::move(line), std::move(want), true}; }
Row event_error(std::string line, std::string want) {
  return {std::move(line), std::move(want), true};
}

// Turns either outcome into one printable text: the error's own text, or "ok " and the value
// encoded again. Both sides of a failed comparison can then be read as messages.
template <class T>
std::string outcome_text(const Result<T>& got) {
  if (!got) {
    return fmt::format("{}", got.error());
  }
  // The branch not taken is discarded at compile time, so encode_command is instantiated for
  // commands alone and encode_event for events alone.
  if constexpr (std::is_same_v<T, HelperCommand>) {
    return "ok " + encode_command(*got);
  } else {
    return "ok " + encode_event(*got);
  }
}

// Compares one decoded line with its row. It returns void because the ASSERT macros leave the
// function with a plain return; that ends this row's check, while the caller's loop goes on with
// the next row.
template <class T>
void check(const Row& row, const Result<T>& got) {
  // For a row that wants an error, a line that decodes after all yields text starting with "ok ",
  // so the comparison fails and shows the value that was read.
  if (const auto* error = std::get_if<std::string>(&row.want)) {
    EXPECT_EQ(outcome_text(got), *error);
    return;
  }
  const auto* want = std::get_if<T>(&row.want);
  // Null when the row holds the other message type, for instance an event value with the flag left
  // false. The check has to come before the dereference below.
  ASSERT_NE(want, nullptr) << "row decoder and value disagree";
  ASSERT_TRUE(got) << fmt::format("{}", got.error());
  EXPECT_TRUE(*got == *want) << "got  " << outcome_text(got) << "want "
                             << outcome_text(Result<T>(*want));
}

// Errors about the tag, the outermost shape or the JSON syntax end with a position, while errors
// about the fields inside a message carry none. In `{"cmd":"Stop"}` the position is column 13, the
// closing quote of the value; in `{"cmd":"stop","cmd":"stop"}` it is column 19, the closing quote
// of the repeated key.
std::vector<Row> command_rows() {
  using namespace command;
  auto params = minimal_params();
  // Applies one row's changes to a fresh set of minimal parameters, so that no row sees what
  // another has changed.
  const auto with = [&](auto change) {
    auto p = minimal_params();
    change(p);
    return HelperCommand(Start{p});
  };
  // An unknown tag ends the reading at once: `{"cmd":"Stop",` reports the variant and not the
  // missing end of the object. With a known tag the rest of the line must still be sound JSON,
  // even in entries the command ignores, as the trailing comma in `"x":[1,]` shows.
  return {
      // Start: defaults, "server" before "cmd".
      command(
          R"({"server":"a.example","cmd":"start","uuid":"u","sni":"s","public_key":"k","short_id":"ab"})",
          Start{params}),
      command_error(R"({"cmd":"start","server":"a","uuid":"u","sni":"s","public_key":"k"})",
                    "missing field `short_id`"),
      command_error(R"({"cmd":"start","sni":"s","public_key":"k","short_id":""})",
                    "missing field `server`"),
      command(start_with(R"(,"probe":null)"), Start{params}),
      command(start_with(R"(,"probe":{"host":"p.example","port":80,"path":"/x"})"),
              with([](auto& p) {
                // The object form and the array form of a probe give the same value. The array
                // goes by position (host, port, path) and needs all three, so two elements are an
                // error of length and not a missing field.
                p.probe = engine::ProbeSpec{"p.example", 80, "/x"};
              })),
      command(start_with(R"(,"probe":["p.example",80,"/x"])"), with([](auto& p) {
                p.probe = engine::ProbeSpec{"p.example", 80, "/x"};
              })),
      command_error(start_with(R"(,"probe":["p.example",80])"),
                    "invalid length 2, expected struct ProbeSpec with 3 elements"),
      command_error(start_with(R"(,"probe":{"host":"p","port":80})"), "missing field `path`"),
      command_error(start_with(R"(,"probe":5)"),
                    "invalid type: integer `5`, expected struct ProbeSpec"),
      command_error(start_with(R"(,"port":null)"), "invalid type: null, expected u16"),
      command_error(start_with(R"(,"mtu":65536)"), "invalid value: integer `65536`, expected u16"),
      command_error(start_with(R"(,"port":443.0)"),
                    "invalid type: floating point `443.0`, expected u16"),
      command_error(start_with(R"(,"port":"5")"), R"(invalid type: string "5", expected u16)"),
      command_error(start_with(R"(,"port":-1)"), "invalid value: integer `-1`, expected u16"),
      command_error(start_with(R"(,"dns":null)"), "invalid type: null, expected a sequence"),
      command_error(start_with(R"(,"routing":"x")"),
                    R"(invalid type: string "x", expected struct RoutingSpec)"),
      command(start_with(R"(,"port":8443,"mtu":65535,"dns":[],"flow":"","x":{"server":1})"),
              with([](auto& p) {
                // An empty list or string that is present in the line is taken as given and does
                // not fall back to a default. The "server" key nested inside the unknown "x" is
                // not counted as a duplicate of the outer one. The mtu is the largest value a u16
                // can hold; 65536 is refused above.
                p.port = 8443;
                p.mtu = 65535;
                p.dns.clear();
                p.flow.clear();
              })),
      // Errors in entry order; missing keys only after the last entry.
      command_error(R"({"cmd":"start","mtu":"x","port":null})",
                    R"(invalid type: string "x", expected u16)"),
      command_error(R"({"cmd":"start","server":"a","server":"b"})", "duplicate field `server`"),
      command_error(R"({"cmd":"start","probe":null,"probe":null})", "duplicate field `probe`"),
      command(start_with(R"(,"y":1,"y":2)"), Start{params}),

      // Array forms.
      command_error(R"(["start"])",
                    "invalid length 0, expected struct StartParams with 12 elements"),
      command_error(R"(["start","a"])",
                    "invalid length 2, expected struct StartParams with 12 elements"),
      command_error(R"(["start","a",443,"u","s","k"])",
                    "invalid length 5, expected struct StartParams with 12 elements"),
      command(R"(["start","a.example",443,"u","s","k","ab"])", Start{params}),
      command(R"(["start","a.example",1,"u","s","k","ab","f","",{},["d"],600,null])",
              with([](auto& p) {
                // The array form goes by position: server, port, uuid, sni, public_key, short_id,
                // fingerprint, flow, routing, dns, mtu, probe. The first six must be there, so
                // port cannot be left out here although the object form allows it: five values
                // fail, six succeed with defaults for the rest, and a thirteenth is refused. The
                // lengths in the errors do not count the tag.
                p.port = 1;
                p.fingerprint = "f";
                p.flow = "";
                p.dns = {"d"};
                p.mtu = 600;
              })),
      command_error(R"(["start","a.example",443,"u","s","k","ab","f","",{},[],1400,null,0])",
                    "invalid length 13, expected 12 elements in sequence"),
      command(R"(["stop"])", Stop{}),
      command_error(R"(["stop",1])", "invalid length 1, expected 0 elements in sequence"),
      command_error(R"(["heartbeat",{},{}])", "invalid length 2, expected 0 elements in sequence"),
      command(R"(["ping",["1.1.1.1"]])", Ping{{"1.1.1.1"}}),
      command_error(R"(["ping",[],2])", "invalid length 2, expected 1 element in sequence"),
      command_error(R"(["ping"])",
                    "invalid length 0, expected struct variant HelperCommand::Ping with 1 element"),
      command(R"(["update_routing",[]])", UpdateRouting{}),

      // Field-less commands ignore every other entry.
      command(R"({"cmd":"stop","reason":1,"x":{"y":[]}})", Stop{}),
      command(R"({"x":null,"cmd":"heartbeat","x":"again"})", Heartbeat{}),
      command(R"({"cmd":"shutdown"})", Shutdown{}),

      // The tag.
      command(R"({"hosts":["h"],"cmd":"ping"})", Ping{{"h"}}),
      command(R"({"\u0063md":"stop"})", Stop{}),
      command_error(R"({"cmd":"Stop"})",
                    fmt::format("unknown variant `Stop`, expected one of {} at line 1 column 13",
                                kCommandNames)),
      command_error(R"({"cmd":"Stop",)",
                    fmt::format("unknown variant `Stop`, expected one of {} at line 1 column 13",
                                kCommandNames)),
      command_error(R"({"cmd":"stop","cmd":"stop"})", "duplicate field `cmd` at line 1 column 19"),
      command_error("{}", "missing field `cmd` at line 1 column 2"),
      command_error("[]", "missing field `cmd` at line 1 column 2"),
      command_error(R"({"x":1} )", "missing field `cmd` at line 1 column 7"),
      command_error(R"({"cmd":5})",
                    "invalid type: integer `5`, expected variant identifier at line 1 column 8"),
      command_error(R"({"cmd":null})",
                    "invalid type: null, expected variant identifier at line 1 column 11"),
      command_error(R"([5])",
                    "invalid type: integer `5`, expected variant identifier at line 1 column 2"),
      command_error(
          R"("stop")",
          R"(invalid type: string "stop", expected internally tagged enum HelperCommand at line 1 column 6)"),
      command_error(
          "null",
          "invalid type: null, expected internally tagged enum HelperCommand at line 1 column 4"),
      command_error("5",
                    "invalid type: integer `5`, expected internally tagged enum HelperCommand at "
                    "line 1 column 1"),
      // Syntax faults anywhere in the line keep their position.
      command_error(R"({"cmd":"stop","x":[1,]})", "trailing comma at line 1 column 22"),
      command_error(R"({"cmd":"stop","x":tru})", "expected ident at line 1 column 22"),
      command_error(R"({"cmd":"stop")", "EOF while parsing an object at line 1 column 13"),

      // Other commands.
      command_error(R"({"cmd":"update_routing"})", "missing field `routing`"),
      command(R"({"cmd":"update_routing","routing":{}})", UpdateRouting{}),
      command(
          R"({"cmd":"update_routing","routing":{"adblock":true,"direct_cidrs":["10.0.0.0/8"],"always_direct":["h"]}})",
          [] {
            // Built in a lambda called on the spot, because a row needs a single expression and
            // this value sets just three of the spec's fields. The lists missing from the line
            // stay as a default RoutingSpec has them.
            engine::RoutingSpec r;
            r.direct_cidrs = {"10.0.0.0/8"};
            r.always_direct = {"h"};
            r.adblock = true;
            return UpdateRouting{r};
          }()),
      command_error(R"({"cmd":"update_routing","routing":{"adblock":null}})",
                    "invalid type: null, expected a boolean"),
      command(R"({"cmd":"set_adblock","domains":["ads.example","*.b.example"]})",
              SetAdblock{{"ads.example", "*.b.example"}}),
      command_error(R"({"cmd":"set_adblock","domains":"a"})",
                    R"(invalid type: string "a", expected a sequence)"),
      command_error(R"({"cmd":"ping","hosts":[1]})",
                    "invalid type: integer `1`, expected a string"),
  };
}

// Event rows follow the same pattern with "evt" as the tag. They also pin down optional fields: an
// absent "error", "detail" or "ms" reads as no value, and an absent "app_version" reads as an
// empty text.
std::vector<Row> event_rows() {
  using namespace event;
  // Limits of the integer fields: 4294967296 is one too many for a u32 and is reported as an
  // integer out of range. 18446744073709551616 no longer fits 64 bits, so it is read as a floating
  // point number and reported as a wrong type; -0 goes the same way. A ping entry written as an
  // array needs both elements, with null for no time, while the object form may drop "ms".
  return {
      event(R"({"evt":"hello","token":"","version":1,"pid":7})", Hello{"", 1, 7, ""}),
      event(R"(["hello","t",1,7])", Hello{"t", 1, 7, ""}),
      event_error(R"(["hello","t",1])",
                  "invalid length 2, expected struct variant HelperEvent::Hello with 4 elements"),
      event_error(R"({"evt":"hello","token":"","version":4294967296,"pid":7})",
                  "invalid value: integer `4294967296`, expected u32"),
      event(R"({"evt":"hello","token":"","version":1,"pid":4294967295,"app_version":"0.4.9"})",
            Hello{"", 1, 4294967295, "0.4.9"}),
      event(R"({"evt":"result","cmd":"ping","ok":false})", Result{"ping", false, std::nullopt}),
      event(R"({"evt":"result","cmd":"ping","ok":false,"error":null})",
            Result{"ping", false, std::nullopt}),
      event(R"({"evt":"result","cmd":"start","ok":false,"error":"bad mtu"})",
            Result{"start", false, "bad mtu"}),
      event_error(R"({"evt":"result","cmd":"ping","ok":false,"error":5})",
                  "invalid type: integer `5`, expected a string"),
      event_error(R"({"evt":"result","cmd":"ping"})", "missing field `ok`"),
      event(R"({"evt":"state","state":"connected","detail":"10.0.0.1"})",
            State{TunnelState::Connected, "10.0.0.1"}),
      event(R"({"evt":"state","state":"probing"})", State{TunnelState::Probing, std::nullopt}),
      event(R"({"evt":"state","state":{"failed":null},"detail":"x"})",
            State{TunnelState::Failed, "x"}),
      event(R"(["state","stopped"])", State{TunnelState::Stopped, std::nullopt}),
      event_error(R"({"evt":"state","state":"Connected"})",
                  fmt::format("unknown variant `Connected`, expected one of {}", kStateNames)),
      event_error(R"({"evt":"state","state":{"Failed":null}})",
                  fmt::format("unknown variant `Failed`, expected one of {}", kStateNames)),
      event_error(R"({"evt":"state","state":{}})",
                  "invalid value: map, expected map with a single key"),
      event_error(R"({"evt":"state","state":{"failed":null,"stopped":null}})",
                  "invalid value: map, expected map with a single key"),
      event_error(R"({"evt":"state","state":{"failed":1}})",
                  "invalid type: integer `1`, expected unit"),
      event_error(R"({"evt":"state","state":["failed"]})",
                  "invalid type: sequence, expected string or map"),
      event_error(R"({"evt":"state","state":null})", "invalid type: null, expected string or map"),
      event_error(R"({"evt":"state"})", "missing field `state`"),
      event(R"({"evt":"stats","rx_bytes":18446744073709551615,"tx_bytes":0,"rx_bps":1,"tx_bps":2})",
            Stats{18446744073709551615u, 0, 1, 2}),
      event_error(
          R"({"evt":"stats","rx_bytes":18446744073709551616,"tx_bytes":0,"rx_bps":1,"tx_bps":2})",
          "invalid type: floating point `18446744073709552000.0`, expected u64"),
      event_error(R"({"evt":"stats","rx_bytes":-0,"tx_bytes":0,"rx_bps":1,"tx_bps":2})",
                  "invalid type: floating point `-0.0`, expected u64"),
      event_error(R"(["stats",1,2,3])",
                  "invalid length 3, expected struct variant HelperEvent::Stats with 4 elements"),
      event(R"({"evt":"ping_result","results":[{"host":"1.1.1.1"}]})",
            PingResult{{{"1.1.1.1", std::nullopt}}}),
      event(R"({"evt":"ping_result","results":[["1.1.1.1",null],{"host":"h","ms":12}]})",
            PingResult{{{"1.1.1.1", std::nullopt}, {"h", 12}}}),
      event_error(R"({"evt":"ping_result","results":[["1.1.1.1"]]})",
                  "invalid length 1, expected struct PingEntry with 2 elements"),
      event_error(R"({"evt":"ping_result","results":[5]})",
                  "invalid type: integer `5`, expected struct PingEntry"),
      event(R"({"evt":"ping_result","results":[]})", PingResult{}),
      event(R"({"evt":"log","level":"info","msg":"x"})", Log{"info", "x"}),
      event_error(R"({"evt":"Hello"})",
                  "unknown variant `Hello`, expected one of `hello`, `result`, `state`, `stats`, "
                  "`ping_result`, `log` at line 1 column 14"),
      event_error(R"({"cmd":"stop"})", "missing field `evt` at line 1 column 14"),
      event_error(
          R"("hello")",
          R"(invalid type: string "hello", expected internally tagged enum HelperEvent at line 1 column 7)"),
  };
}

// Runs both tables through one loop, so a new message form needs a new row and no new test.
TEST(HelperMessages, EveryFormReadsAsWritten) {
  auto rows = command_rows();
  // The temporary vector lives until the loop ends, which is why its rows can be moved out instead
  // of copied.
  for (auto& row : event_rows()) {
    rows.push_back(std::move(row));
  }
  for (const auto& row : rows) {
    // Failures are raised inside check, at the same few source lines for all rows; the traced text
    // tells which row it was.
    SCOPED_TRACE(row.line);
    // The two decoders return different Result types, and check deduces from them which
    // alternative of the row to look for, so the choice has to be made by a branch here.
    if (row.event) {
      check(row, decode_event_line(row.line));
    } else {
      check(row, decode_command_line(row.line));
    }
  }
}

// The text shows a time as Some(...) and a missing one as None, so a time of zero stays distinct
// from no time at all.
TEST(HelperMessages, PingEntryDebugText) {
  EXPECT_EQ(debug_text(PingEntry{"1.1.1.1", 12}), R"(PingEntry { host: "1.1.1.1", ms: Some(12) })");
  EXPECT_EQ(debug_text(PingEntry{"1.1.1.1", std::nullopt}),
            R"(PingEntry { host: "1.1.1.1", ms: None })");
  // The host is four characters: a, a quote, a backslash and a tab. The last three come out as
  // two-character escapes, which gives seven characters between the outer quotes.
  EXPECT_EQ(debug_text(PingEntry{"a\"\\\t", 0}), R"(PingEntry { host: "a\"\\\t", ms: Some(0) })");
}

}  // namespace
}  // namespace qn::helper
