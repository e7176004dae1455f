#pragma once

// The texts of a device row and of the sign-in code card: what the Devices screen
// says about each device and how long a code stays valid.

#include <cstdint>
#include <optional>
#include <string>

#include "api/records/devices.hpp"
#include "entry/args.hpp"
#include "gui/shell/app_types.hpp"

namespace quorvanet::gui {

// The trimmed name, else the platform's label ("happ" as the source wins over any
// platform), else "Device" in the language.
std::string device_title(entry::Lang lang, const qn::api::DeviceInfo& device);

// "This device" or how long ago the device was seen, with " · inactive" after it
// when it is not active.
std::string device_seen_line(entry::Lang lang, const qn::api::DeviceInfo& device);

// The whole seconds the code is still valid at `now`; none once less than one is
// left, also for any expiry the service sent that is zero or below.
std::optional<std::int64_t> code_remaining(const PairingCode& code, Instant now);

// The card's hint with the remaining time as minutes and two-digit seconds.
std::string code_hint(entry::Lang lang, std::int64_t remaining);

}  // namespace quorvanet::gui
