#pragma once

// Screenshot mode's pure rules: when a frame asks for the window's image or gives
// up, and the test sign-in read from the environment.

#include <cstdint>
#include <optional>

#include "backend/messages.hpp"
#include "base/environment.hpp"

namespace quorvanet::gui {

// A sample picture waits 12 frames for images and fonts to settle; a live one 30
// and until no sign-in is in flight. Past 400 frames it gives up.
inline constexpr std::uint64_t sample_capture_frame = 12;
inline constexpr std::uint64_t live_capture_frame = 30;
inline constexpr std::uint64_t capture_frame_limit = 400;

struct CaptureStep {
  bool request = false;
  bool timed_out = false;
  friend bool operator==(const CaptureStep&, const CaptureStep&) = default;
};

// `frame_count` counts this frame.
CaptureStep capture_step(std::uint64_t frame_count, bool requested, bool live, bool signing_in);

// QUORVANET_TEST_LOGIN split at its first ":" into e-mail and password; none when
// unset, not UTF-8 or without a ":".
std::optional<qn::backend::command::SignIn> test_login(const qn::Environment& env);

}  // namespace quorvanet::gui
