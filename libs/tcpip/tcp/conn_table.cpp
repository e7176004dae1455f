/*
 * Finds a key by walking from its home slot to the first match or empty slot. That works only
 * while no empty slot lies between a key's home and its place: insert fills the first gap, and
 * erase closes the one it makes. Staying at most half full guarantees that each walk ends.
 */
#include "tcpip/tcp/conn_table.hpp"

#include <cstring>

#include "tcpip/assert.hpp"

namespace qn::tcpip {

std::size_t ConnTable::hash(const ConnKey& key) {
  std::uint64_t a, b, c, d;
  // The family is left out of the hash; addresses differing only in it share a home slot and are
  // told apart by ==.
  std::memcpy(&a, key.local.bytes.data(), 8);
  std::memcpy(&b, key.local.bytes.data() + 8, 8);
  std::memcpy(&c, key.remote.bytes.data(), 8);
  std::memcpy(&d, key.remote.bytes.data() + 8, 8);
  std::uint64_t h = a * 0x9E3779B97F4A7C15ull;
  h ^= b + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
  h ^= c * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
  h ^= d + (h << 6) + (h >> 2);
  h ^= (std::uint64_t{key.local_port} << 16 | key.remote_port) * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  // The mask needs kSlots to be a power of two.
  return static_cast<std::size_t>(h) & (kSlots - 1);
}

std::uint16_t ConnTable::find(const ConnKey& key) const {
  for (std::size_t i = hash(key);; i = (i + 1) & (kSlots - 1)) {
    const Slot& s = slots_[i];
    if (s.value == kNone) {
      return kNone;
    }
    if (s.key == key) {
      return s.value;
    }
  }
}

void ConnTable::insert(const ConnKey& key, std::uint16_t value) {
  QN_TCPIP_ASSERT("conn table full", size_ < kSlots / 2);
  std::size_t i = hash(key);
  while (slots_[i].value != kNone) {
    QN_TCPIP_ASSERT("conn table: key already present", !(slots_[i].key == key));
    i = (i + 1) & (kSlots - 1);
  }
  slots_[i] = Slot{key, value};
  ++size_;
}

void ConnTable::erase(const ConnKey& key) {
  std::size_t i = hash(key);
  while (slots_[i].value != kNone && !(slots_[i].key == key)) {
    i = (i + 1) & (kSlots - 1);
  }
  if (slots_[i].value == kNone) {
    return;
  }
  --size_;
  // Backward-shift deletion: move every follower whose home slot lies at or
  // before the hole into it, so probes never meet a gap inside their run.
  std::size_t hole = i;
  for (std::size_t j = (hole + 1) & (kSlots - 1); slots_[j].value != kNone;
       j = (j + 1) & (kSlots - 1)) {
    const std::size_t home = hash(slots_[j].key);
    // Distances are taken modulo kSlots, so runs may wrap. With the hole at 5 and a follower at 6,
    // home 4 gives 2 >= 1 and moves; home 6 gives 0 >= 1 and stays.
    const bool movable = ((j - home) & (kSlots - 1)) >= ((j - hole) & (kSlots - 1));
    if (movable) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = Slot{};
}

}  // namespace qn::tcpip
