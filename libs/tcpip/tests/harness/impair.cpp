/*
 * Passes packets on to a callback with random loss, duplication and reordering. Reordering holds
 * back one packet until the next one is delivered, or until tick finds its deadline passed, so the
 * caller must wake by due().
 */
#include "impair.hpp"

namespace qn::tcpip::harness {
namespace {
// A held packet goes out at the latest after this long, so a quiet link does not
// keep it forever.
constexpr std::uint32_t kHoldMs = 5;
}  // namespace

// A xorshift generator never leaves state 0, so the low bit is forced on; seeds 4 and 5 therefore
// give the same sequence.
Impair::Impair(ImpairConfig config, std::uint64_t seed, Deliver deliver)
    : config_(config), state_(seed | 1), deliver_(std::move(deliver)) {
  held_.reserve(65536);
}

double Impair::next_unit() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 7;
  state_ ^= state_ << 17;
  return static_cast<double>(state_ >> 11) / static_cast<double>(1ull << 53);
}

void Impair::pass(ByteSpan packet, std::uint32_t now) {
  if (config_.loss > 0 && next_unit() < config_.loss) {
    return;
  }
  if (!holding_ && config_.reorder > 0 && next_unit() < config_.reorder) {
    held_.assign(packet.begin(), packet.end());
    holding_ = true;
    held_until_ = now + kHoldMs;
    return;
  }
  deliver_(packet);
  if (config_.dup > 0 && next_unit() < config_.dup) {
    deliver_(packet);
  }
  if (holding_) {
    holding_ = false;
    deliver_(held_);
  }
}

void Impair::tick(std::uint32_t now) {
  // The signed difference keeps the comparison right when the 32-bit clock wraps.
  if (holding_ && static_cast<std::int32_t>(now - held_until_) >= 0) {
    holding_ = false;
    deliver_(held_);
  }
}

std::optional<std::uint32_t> Impair::due() const {
  if (holding_) {
    return held_until_;
  }
  return std::nullopt;
}

}  // namespace qn::tcpip::harness
