/*
 * Finds the country of an IPv4 address by binary search directly over the big-endian block,
 * decoding just the fields it compares. lookup turns record indexes into byte offsets for the
 * bounds-checked readers, and global() wraps the built-in block in one table per process.
 */
#include "engine/geoip.hpp"

#include <atomic>

#include "base/bytes.hpp"
#include "engine/geoip_block.hpp"

namespace qn::engine {
namespace {

std::atomic<bool> g_filled{false};

}  // namespace

GeoIpTable::GeoIpTable(std::span<const std::uint8_t> bytes, std::uint32_t count)
    : bytes_(bytes), count_(count) {}

const GeoIpTable& GeoIpTable::global() {
  // A function-local static is initialised exactly once, other threads waiting.
  static const GeoIpTable table = [] {
    g_filled.store(true, std::memory_order_relaxed);
    return GeoIpTable({kGeoIpBlock, kGeoIpBlockLength}, kGeoIpRecordCount);
  }();
  return table;
}

bool GeoIpTable::filled_for_test() { return g_filled.load(std::memory_order_relaxed); }

std::uint32_t GeoIpTable::read_be32(std::size_t offset) const {
  // The subtraction runs only once offset is known to be within the size, so it cannot wrap.
  if (offset > bytes_.size() || bytes_.size() - offset < 4) {
    return 0;
  }
  return load_be32(bytes_.data() + offset);
}

std::uint16_t GeoIpTable::read_be16(std::size_t offset) const {
  if (offset > bytes_.size() || bytes_.size() - offset < 2) {
    return 0;
  }
  return load_be16(bytes_.data() + offset);
}

std::optional<std::uint16_t> GeoIpTable::lookup(std::uint32_t address) const {
  const auto record = [](std::int64_t index) {
    return kHeaderSize + kRecordSize * static_cast<std::size_t>(index);
  };
  // The last record whose first address is at most `address`.
  std::int64_t lo = 0, hi = static_cast<std::int64_t>(count_) - 1;
  // Stays empty when the address precedes the first record or count is 0; the signed hi can then
  // be -1.
  std::optional<std::int64_t> best;
  while (lo <= hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (address < read_be32(record(mid))) {
      hi = mid - 1;
    } else {
      best = mid;
      lo = mid + 1;
    }
  }
  // With ranges 10-20 and 30-40, address 25 settles on the first record, and 25 > 20 shows that it
  // lies in a gap.
  if (!best || address > read_be32(record(*best) + 4)) {
    return std::nullopt;
  }
  const std::uint16_t code = read_be16(record(*best) + 8);
  if (code == 0) {
    return std::nullopt;
  }
  return code;
}

}  // namespace qn::engine
