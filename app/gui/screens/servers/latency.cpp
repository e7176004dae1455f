/*
 * Turns a ping result into the colour, bars and text that the lists show. The limits are
 * exclusive: 79 ms is success with 4 bars, while 80 ms is already warning with 3.
 */
#include "gui/screens/servers/latency.hpp"

#include <fmt/format.h>

namespace quorvanet::gui {

Color latency_color(std::optional<std::uint32_t> ms, const Palette& palette) {
  if (ms && *ms < 80) {
    return palette.success;
  }
  if (ms && *ms < 150) {
    return palette.warning;
  }
  return palette.text_faint;
}

int latency_bars(std::optional<std::uint32_t> ms) {
  if (!ms) {
    return 0;
  }
  if (*ms < 80) {
    return 4;
  }
  if (*ms < 150) {
    return 3;
  }
  return *ms < 250 ? 2 : 1;
}

std::optional<std::uint32_t> measured_latency(const Latencies& latencies, const std::string& code) {
  const auto found = latencies.find(code);
  // An absent code and a code without an answer both come back empty here; server_row_latency_text
  // looks in the map itself to tell them apart.
  return found == latencies.end() ? std::nullopt : found->second;
}

std::string latency_or_dash(std::optional<std::uint32_t> ms) {
  return ms ? fmt::format("{}ms", *ms) : std::string("\u2014");
}

std::string server_row_latency_text(const Latencies& latencies, const std::string& code) {
  const auto found = latencies.find(code);
  if (found == latencies.end()) {
    return {};
  }
  return found->second ? fmt::format("{}ms", *found->second) : std::string("\u2014 ms");
}

}  // namespace quorvanet::gui
