#pragma once

// The IPv4-to-country table. The block reads, all integers big-endian:
//   "GEO1", record count (u32), then per record: first address (u32),
//   last address inclusive (u32), country code (two upper-case ASCII letters).
// Records are sorted by first address and do not overlap; gaps have no country.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qn::engine {

class GeoIpTable {
 public:
  static constexpr std::size_t kHeaderSize = 8;
  static constexpr std::size_t kRecordSize = 10;

  // A view over `bytes` claiming `count` records; used in place, never copied.
  // Reads that would pass the end of `bytes` give 0.
  GeoIpTable(std::span<const std::uint8_t> bytes, std::uint32_t count);

  // The built-in table. The first call fills a process-wide cell; callers racing
  // it wait until it is filled.
  static const GeoIpTable& global();
  // Whether `global()` has been called in this process.
  static bool filled_for_test();

  // The country code of the range holding `address` (host order), first letter in
  // the high byte; none in a gap or for a code of two zero bytes.
  std::optional<std::uint16_t> lookup(std::uint32_t address) const;

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::uint32_t count() const { return count_; }

 private:
  std::uint32_t read_be32(std::size_t offset) const;
  std::uint16_t read_be16(std::size_t offset) const;

  std::span<const std::uint8_t> bytes_;
  std::uint32_t count_;
};

}  // namespace qn::engine
