#pragma once

// The command line of `quorvanet`: the mode options, the client's options and the
// number grammars they use. Pure functions; nothing here prints or exits.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"

namespace quorvanet::entry {

// Exactly what "-h" and "--help" print.
inline constexpr std::string_view usage_text =
    "quorvanet [--screenshot OUT.png --screen "
    "home|servers|account|devices|payment|redeem|support|ticket|newticket|bypass|route|picker|"
    "login --width W --height H --lang en|ru --state connected --chrome windows|linux|macos "
    "--theme light|dark]\n";

// A mistake in the command line: reported, never logged.
struct ArgumentError {
  std::string text;
};

qn::Error argument_error(std::string text);
// True when `error` is a command-line mistake rather than a failure of a mode.
bool is_argument_error(const qn::Error& error);

// The element after the first `name` (from position 1 on), whatever it looks like;
// none when `name` is missing or last.
std::optional<std::string> option_value(std::span<const std::string> args, std::string_view name);

// Decimal digits after one optional "+", within 32 bits; anything else is none.
std::optional<std::uint32_t> parse_u32_arg(std::string_view text);

// A 32-bit float: optional sign, then digits with an optional point and exponent,
// or inf, infinity, nan in any case. Overflow gives infinity, underflow zero.
qn::Result<float> parse_f32(std::string_view text);

enum class ChromeStyle { Windows, Macos, Linux };
enum class Lang { En, Ru };

struct LaunchOptions {
  std::string screen = "home";
  std::optional<std::string> screenshot;
  float width = 1120;
  float height = 760;
  bool state_connected = false;
  bool dark_theme = false;
  bool live = false;
  std::optional<Lang> lang;
  ChromeStyle chrome = ChromeStyle::Linux;

  friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;
};

struct ShowHelp {
  friend bool operator==(const ShowHelp&, const ShowHelp&) = default;
};
struct ShowVersion {
  friend bool operator==(const ShowVersion&, const ShowVersion&) = default;
};
using ClientCommand = std::variant<LaunchOptions, ShowHelp, ShowVersion>;

// Reads every argument in order; help and version end the reading at once.
qn::Result<ClientCommand> parse_client_args(std::span<const std::string> args);

}  // namespace quorvanet::entry

template <>
struct fmt::formatter<quorvanet::entry::ArgumentError> : fmt::formatter<std::string_view> {
  auto format(const quorvanet::entry::ArgumentError& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text, ctx);
  }
};
