#pragma once

// The four-tuple index of connections: open addressing with linear probing in a
// fixed table of twice the connection limit, so it never grows and a lookup
// touches a few slots. Deletion shifts followers back instead of leaving
// tombstones.

#include <array>
#include <cstdint>

#include "tcpip/ip_addr.hpp"

namespace qn::tcpip {

struct ConnKey {
  IpAddr local;
  IpAddr remote;
  std::uint16_t local_port = 0;
  std::uint16_t remote_port = 0;
  friend bool operator==(const ConnKey&, const ConnKey&) = default;
};

class ConnTable {
 public:
  static constexpr std::uint16_t kNone = 0xFFFF;
  static constexpr std::size_t kSlots = 1024;

  // The connection slot stored under `key`, or kNone.
  std::uint16_t find(const ConnKey& key) const;
  // `key` must not be present; the table holds at most 512 keys.
  void insert(const ConnKey& key, std::uint16_t value);
  void erase(const ConnKey& key);
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    ConnKey key;
    std::uint16_t value = kNone;  // kNone: empty
  };
  static std::size_t hash(const ConnKey& key);

  std::array<Slot, kSlots> slots_{};
  std::size_t size_ = 0;
};

}  // namespace qn::tcpip
