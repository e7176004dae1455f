#pragma once

// How a measured latency looks in every list: its colour and lit bars are one rule;
// its text depends on the place (a servers row tells "untested" from "no answer",
// the home screen's cards do not).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "gui/theme/color.hpp"
#include "gui/theme/palette.hpp"

namespace quorvanet::gui {

// Code -> milliseconds; a code without a value was tested and did not answer.
using Latencies = std::map<std::string, std::optional<std::uint32_t>>;

// success below 80 ms, warning below 150, otherwise (and unmeasured) text_faint.
Color latency_color(std::optional<std::uint32_t> ms, const Palette& palette);
// 4 below 80 ms, 3 below 150, 2 below 250, 1 from there on; 0 unmeasured.
int latency_bars(std::optional<std::uint32_t> ms);

// The code's measured value; none when it is absent or has no value.
std::optional<std::uint32_t> measured_latency(const Latencies& latencies, const std::string& code);

// The current-server card and the quick-connect rows: "42ms", else "—".
std::string latency_or_dash(std::optional<std::uint32_t> ms);
// A servers row: "42ms"; "— ms" when tested without an answer; "" when never tested.
std::string server_row_latency_text(const Latencies& latencies, const std::string& code);

}  // namespace quorvanet::gui
