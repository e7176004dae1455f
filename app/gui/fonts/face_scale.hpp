#pragma once

#include <cstdint>
#include <span>

namespace quorvanet::gui {

// Pixels per em at which the toolkit's FreeType builder must bake a face so that its
// em matches: the builder sizes a face by ascender − descender, so this is
// (ascender − descender) / units per em, read with FreeType.
float face_pixels_per_em(std::span<const std::uint8_t> face);

}  // namespace quorvanet::gui
