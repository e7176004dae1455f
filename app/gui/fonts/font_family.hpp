#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvanet::gui {

// The six families, in the order of font_families().
enum class Family : std::uint8_t { Jk400, Jk600, Jk700, Jk800, Mono400, Mono700 };

enum class Weight : std::uint8_t { Regular, SemiBold, Bold, ExtraBold };

// Regular jk400, SemiBold jk600, Bold jk700, ExtraBold jk800.
constexpr Family family_of(Weight weight) {
  return static_cast<Family>(static_cast<std::uint8_t>(weight));
}

// "jk400", "jk600", "jk700", "jk800", "mono400", "mono700".
std::span<const std::string_view> font_families();

constexpr std::size_t family_index(Family family) { return static_cast<std::size_t>(family); }

}  // namespace quorvanet::gui
