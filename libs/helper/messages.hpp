#pragma once

// The helper protocol's messages: the commands a client sends to a tunnel side and the
// events the tunnel side answers with. Each travels as one JSON object whose "cmd" or
// "evt" entry names the variant; the other entries are the variant's fields.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/record.hpp"
#include "base/json/tagged.hpp"
#include "engine/start_params.hpp"

namespace qn::helper {

enum class TunnelState { Probing, Connected, Stopped, Failed };

// The wire names of the states, in declaration order.
inline constexpr std::array<std::string_view, 4> tunnel_state_names = {"probing", "connected",
                                                                       "stopped", "failed"};

// One latency result: none when the host could not be measured.
struct PingEntry {
  std::string host;
  std::optional<std::uint32_t> ms;

  friend bool operator==(const PingEntry&, const PingEntry&) = default;
  static constexpr auto json_record = json::record<PingEntry>(
      "PingEntry", json::required("host", &PingEntry::host), json::nullable("ms", &PingEntry::ms));
};

// PingEntry { host: "1.1.1.1", ms: Some(12) }
std::string debug_text(const PingEntry& entry);

// The variants' records are named as their messages show them: "struct variant
// HelperCommand::Ping with 1 element".
namespace command {

struct Start {
  engine::StartParams params;

  friend bool operator==(const Start&, const Start&) = default;
};

struct UpdateRouting {
  engine::RoutingSpec routing;

  friend bool operator==(const UpdateRouting&, const UpdateRouting&) = default;
  static constexpr auto json_record = json::record<UpdateRouting>(
      "variant HelperCommand::UpdateRouting", json::required("routing", &UpdateRouting::routing));
};

struct SetAdblock {
  std::vector<std::string> domains;

  friend bool operator==(const SetAdblock&, const SetAdblock&) = default;
  static constexpr auto json_record = json::record<SetAdblock>(
      "variant HelperCommand::SetAdblock", json::required("domains", &SetAdblock::domains));
};

struct Ping {
  std::vector<std::string> hosts;

  friend bool operator==(const Ping&, const Ping&) = default;
  static constexpr auto json_record =
      json::record<Ping>("variant HelperCommand::Ping", json::required("hosts", &Ping::hosts));
};

// Field-less: any further object entries are ignored, any array element refused.
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
  static constexpr auto json_record = json::record<Stop>("variant HelperCommand::Stop");
};

struct Heartbeat {
  friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
  static constexpr auto json_record = json::record<Heartbeat>("variant HelperCommand::Heartbeat");
};

struct Shutdown {
  friend bool operator==(const Shutdown&, const Shutdown&) = default;
  static constexpr auto json_record = json::record<Shutdown>("variant HelperCommand::Shutdown");
};

}  // namespace command

using HelperCommand =
    std::variant<command::Start, command::UpdateRouting, command::SetAdblock, command::Ping,
                 command::Stop, command::Heartbeat, command::Shutdown>;

namespace event {

struct Hello {
  std::string token;
  std::uint32_t version = 0;
  std::uint32_t pid = 0;
  std::string app_version;

  friend bool operator==(const Hello&, const Hello&) = default;
  static constexpr auto json_record = json::record<Hello>(
      "variant HelperEvent::Hello", json::required("token", &Hello::token),
      json::required("version", &Hello::version), json::required("pid", &Hello::pid),
      json::defaulted("app_version", &Hello::app_version));
};

struct Result {
  std::string cmd;
  bool ok = false;
  std::optional<std::string> error;

  friend bool operator==(const Result&, const Result&) = default;
  static constexpr auto json_record = json::record<Result>(
      "variant HelperEvent::Result", json::required("cmd", &Result::cmd),
      json::required("ok", &Result::ok), json::defaulted("error", &Result::error));
};

struct State {
  TunnelState state = TunnelState::Probing;
  std::optional<std::string> detail;

  friend bool operator==(const State&, const State&) = default;
  static constexpr auto json_record =
      json::record<State>("variant HelperEvent::State", json::required("state", &State::state),
                          json::defaulted("detail", &State::detail));
};

struct Stats {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bps = 0;
  std::uint64_t tx_bps = 0;

  friend bool operator==(const Stats&, const Stats&) = default;
  static constexpr auto json_record = json::record<Stats>(
      "variant HelperEvent::Stats", json::required("rx_bytes", &Stats::rx_bytes),
      json::required("tx_bytes", &Stats::tx_bytes), json::required("rx_bps", &Stats::rx_bps),
      json::required("tx_bps", &Stats::tx_bps));
};

struct PingResult {
  std::vector<PingEntry> results;

  friend bool operator==(const PingResult&, const PingResult&) = default;
  static constexpr auto json_record = json::record<PingResult>(
      "variant HelperEvent::PingResult", json::required("results", &PingResult::results));
};

struct Log {
  std::string level;
  std::string msg;

  friend bool operator==(const Log&, const Log&) = default;
  static constexpr auto json_record =
      json::record<Log>("variant HelperEvent::Log", json::required("level", &Log::level),
                        json::required("msg", &Log::msg));
};

}  // namespace event

using HelperEvent = std::variant<event::Hello, event::Result, event::State, event::Stats,
                                 event::PingResult, event::Log>;

}  // namespace qn::helper

namespace qn::json {

template <>
struct TaggedTraits<helper::HelperCommand> {
  static constexpr std::string_view names[] = {"start", "update_routing", "set_adblock", "ping",
                                               "stop",  "heartbeat",      "shutdown"};
  static constexpr TagSpec spec{"cmd", "internally tagged enum HelperCommand", names};
};

template <>
struct TaggedTraits<helper::HelperEvent> {
  static constexpr std::string_view names[] = {"hello", "result",      "state",
                                               "stats", "ping_result", "log"};
  static constexpr TagSpec spec{"evt", "internally tagged enum HelperEvent", names};
};

// A start's fields are the start parameters themselves, in the message object.
template <>
struct Codec<helper::command::Start> {
  static Parsed<helper::command::Start> read(const Value& v) {
    return helper::command::Start{QN_TRY(Codec<engine::StartParams>::read(v))};
  }
  static void write_fields(Writer& w, const helper::command::Start& start) {
    Codec<engine::StartParams>::write_fields(w, start.params);
  }
};

// A state is read from a buffered value only: a name, or an object whose one key is
// the name, with null; written as the name.
template <>
struct Codec<helper::TunnelState> {
  static std::string expected() { return "string or map"; }
  static Parsed<helper::TunnelState> read(const Value& v);
  static void write(Writer& w, helper::TunnelState state);
};

}  // namespace qn::json
