/*
 * Maps a tone to two named colours of the palette passed in, with tiles borrowing the pill pairs.
 */
#include "gui/theme/tone.hpp"

namespace quorvanet::gui {

ToneColors pill_colors(Tone tone, const Palette& p) {
  switch (tone) {
    case Tone::Accent:
      return {p.accent_tint, p.accent};
    case Tone::AccentStrong:
      return {p.accent_tint_strong, p.accent_dark};
    case Tone::Outline:
      return {p.surface, p.text};
    case Tone::Success:
      return {p.success_tint, p.success_text};
    case Tone::Warning:
      return {p.warning_tint, p.warning_text};
    case Tone::Danger:
      return {p.danger_tint, p.danger_text};
    case Tone::Neutral:
      // Neutral shares the return below the switch, which also gives a value outside the enum a
      // usable pair.
      break;
  }
  return {p.fill_muted, p.text_tertiary};
}

ToneColors tile_colors(Tone tone, const Palette& p) {
  switch (tone) {
    case Tone::Accent:
    case Tone::Success:
    case Tone::Danger:
      return pill_colors(tone, p);
    // A tone added later lands here and gets the Neutral tile until it is listed above.
    default:
      return pill_colors(Tone::Neutral, p);
  }
}

}  // namespace quorvanet::gui
