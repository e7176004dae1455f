/*
 * Builds the wording for devices and pairing codes from plain records, without touching any screen
 * state. A title falls back step by step from the name to the platform's label and then to a
 * translated default. For a code, code_remaining decides whether it still counts, and its result,
 * at least 1, is what code_hint splits into minutes and seconds.
 */
#include "gui/screens/devices/device_text.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <limits>
#include <string_view>
#include <utility>

#include "base/text.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

constexpr std::int64_t minute = 60;
constexpr std::int64_t hour = 3600;
constexpr std::int64_t day = 86400;

std::optional<std::string_view> platform_label(std::string_view platform) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> labels{{
      {"happ", "Happ"},
      {"ios", "iOS"},
      {"macos", "macOS"},
      {"linux", "Linux"},
      {"windows", "Windows"},
      {"android", "Android"},
  }};
  // The keys are lower case, so "MacOS" finds "macos"; a platform outside the table gives none and
  // the title falls back to the default.
  const std::string lower = qn::ascii_lower(platform);
  for (const auto& [key, label] : labels) {
    if (key == lower) {
      return label;
    }
  }
  return std::nullopt;
}

// Divisions drop the remainder: 59 seconds is "now", 60 is 1 minute, 3599 is 59 minutes and 90000
// is 1 day. A negative age also counts as "now".
std::string seen_ago_text(entry::Lang lang, std::int64_t seconds) {
  if (seconds < minute) {
    return std::string(i18n::tr(lang, "devices_seen_now"));
  }
  if (seconds < hour) {
    return i18n::plural(lang, "devices_ago_min", seconds / minute);
  }
  if (seconds < day) {
    return i18n::plural(lang, "devices_ago_hour", seconds / hour);
  }
  return i18n::plural(lang, "devices_ago_day", seconds / day);
}

}  // namespace

std::string device_title(entry::Lang lang, const qn::api::DeviceInfo& device) {
  if (device.name) {
    const std::string_view name = qn::trim_white_space(*device.name);
    if (!name.empty()) {
      return std::string(name);
    }
  }
  std::optional<std::string_view> label;
  if (device.source == "happ") {
    label = platform_label("happ");
  } else if (device.platform) {
    label = platform_label(*device.platform);
  }
  return std::string(label ? *label : i18n::tr(lang, "devices_unknown"));
}

std::string device_seen_line(entry::Lang lang, const qn::api::DeviceInfo& device) {
  std::string line = device.current ? std::string(i18n::tr(lang, "devices_this"))
                                    : seen_ago_text(lang, device.seen_ago);
  if (!device.active) {
    line += " \u00B7 ";
    line += i18n::tr(lang, "devices_inactive");
  }
  return line;
}

std::optional<std::int64_t> code_remaining(const PairingCode& code, Instant now) {
  // A clock reading before the receipt counts as no time passed, so it cannot lengthen the code's
  // life. Part seconds are cut off: after 2.9 seconds a code of 60 still has 58.
  const std::int64_t elapsed =
      now > code.received
          ? std::chrono::duration_cast<std::chrono::seconds>(now - code.received).count()
          : 0;
  // The expiry is the service's number: near the lowest value the plain
  // difference would overflow.
  std::int64_t remaining = 0;
  // elapsed is not negative, so the difference can only leave the range at the low end; the lowest
  // value then falls under the test below and gives none.
  if (__builtin_sub_overflow(code.code.expires_in, elapsed, &remaining)) {
    remaining = std::numeric_limits<std::int64_t>::min();
  }
  if (remaining < 1) {
    return std::nullopt;
  }
  return remaining;
}

std::string code_hint(entry::Lang lang, std::int64_t remaining) {
  // 125 seconds gives "2" and "05".
  const std::string minutes = std::to_string(remaining / minute);
  const std::string seconds = fmt::format("{:02}", remaining % minute);
  return i18n::format_args_i18n(i18n::tr(lang, "devices_code_hint"), {minutes, seconds});
}

}  // namespace quorvanet::gui
