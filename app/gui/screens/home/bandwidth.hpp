#pragma once

// The home screens' traffic card: download and upload speed, each with a level
// meter of 14 segments, and the totals of today, this month and all time.

#include <cstdint>
#include <string>

#include "api/records/client_cache.hpp"
#include "entry/args.hpp"
#include "gui/platform/paint.hpp"
#include "gui/theme/color.hpp"

namespace quorvanet::gui {

inline constexpr int meter_segments = 14;

// The card's height at UI scale `scale`.
inline float bandwidth_card_height(float scale) { return 171 * scale + 2; }
// Segments from this index up are amber.
inline constexpr int first_amber_segment = 11;

// Bytes per second in megabits per second (decimal).
double mbps(std::uint64_t bytes_per_second);
// "—" while not connected; one decimal below 10 Mbps, else the whole number
// rounded half away from zero.
std::string speed_text(bool connected, std::uint64_t bytes_per_second);
// Decimal gigabytes: two decimals below 10, one from there on.
std::string gigabytes_text(std::uint64_t bytes);
// How many segments the speed lights on a meter whose top is `full_scale_mbps`.
int lit_segments(bool connected, std::uint64_t bytes_per_second, double full_scale_mbps);

struct SegmentColors {
  Color glow;  // drawn blurred under the segment
  Color solid;
};
// A lit segment's colours: green below the amber ones.
SegmentColors lit_segment_colors(int index);
inline constexpr Color unlit_segment{1, 16, 8, 20};

// Paints the card into `rect`: download on the left, upload on the right, each
// with its meter at the outer edge. Sizes are × UI_SCALE.
void bandwidth_card(const Rect& rect, bool connected, std::uint64_t rate_down,
                    std::uint64_t rate_up, const qn::api::Usage& usage, entry::Lang lang);

}  // namespace quorvanet::gui
