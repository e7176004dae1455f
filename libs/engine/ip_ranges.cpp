/*
 * Turns address text into masked CIDRs, and CIDRs into sorted, disjoint intervals for a binary
 * search. The IpRangeSet constructor widens each CIDR to its first and last address, then sorts
 * and merges each family; contains depends on that order. IPv6 addresses are compared as 128-bit
 * integers, so both families share the same templates.
 */
#include "engine/ip_ranges.hpp"

#include <algorithm>
#include <charconv>

#include "base/ip_text.hpp"
#include "base/text.hpp"

namespace qn::engine {
namespace {

using U128 = unsigned __int128;

// Decimal digits after at most one '+'; no other sign, no space, no overflow.
std::optional<std::uint32_t> parse_prefix(std::string_view text) {
  // from_chars takes no plus, and no minus for an unsigned type, so "+8" reads as 8 while "++8"
  // and "-8" fail.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses text such as "24x", of which from_chars would read just the 24.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

U128 to_u128(const asio::ip::address_v6::bytes_type& bytes) {
  U128 value = 0;
  for (auto b : bytes) {
    // The first byte ends up on top, so integer order is address order.
    value = value << 8 | b;
  }
  return value;
}

// Prefix 0 is handled apart because shifting a 128-bit value by 128 is undefined.
U128 prefix_mask(std::uint32_t prefix) { return prefix == 0 ? 0 : ~U128{0} << (128 - prefix); }

template <typename T>
void sort_and_merge(std::vector<T>& intervals) {
  std::ranges::sort(intervals, {}, &T::first);
  std::size_t kept = 0;
  for (const T& next : intervals) {
    // 10-20, 15-30 and 40-50 become 10-30 and 40-50. The max keeps 50 when 10-50 is followed by
    // 20-30. Ranges that just touch stay separate, which does not affect lookups.
    if (kept > 0 && next.first <= intervals[kept - 1].last) {
      intervals[kept - 1].last = std::max(intervals[kept - 1].last, next.last);
    } else {
      intervals[kept++] = next;
    }
  }
  intervals.resize(kept);
}

template <typename T, typename V>
bool find_in(const std::vector<T>& intervals, V value) {
  // The last interval starting at or below `value` is the only one that can hold it.
  const auto it = std::ranges::upper_bound(intervals, value, {}, &T::first);
  // At begin() every interval starts above the value, and there is no previous one to look at.
  return it != intervals.begin() && value <= std::prev(it)->last;
}

}  // namespace

std::optional<Cidr> parse_cidr(std::string_view text) {
  text = trim_white_space(text);
  const bool is_v6 = text.find(':') != std::string_view::npos;
  std::string_view address = text;
  std::optional<std::uint32_t> prefix = is_v6 ? 128 : 32;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    address = text.substr(0, slash);
    prefix = parse_prefix(text.substr(slash + 1));
  }
  if (!prefix) {
    return std::nullopt;
  }
  if (is_v6) {
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
      address = address.substr(1, address.size() - 2);
    }
    const auto parsed = parse_ipv6(address);
    if (!parsed || *prefix > 128) {
      return std::nullopt;
    }
    const U128 network = to_u128(parsed->to_bytes()) & prefix_mask(*prefix);
    Ipv6Cidr cidr{{}, *prefix};
    for (std::size_t i = 0; i < cidr.network.size(); ++i) {
      // Byte 0 takes the top bits: i = 0 shifts by 120, i = 15 by 0.
      cidr.network[i] = static_cast<std::uint8_t>(network >> (8 * (15 - i)));
    }
    return cidr;
  }
  const auto parsed = parse_ipv4(address);
  if (!parsed || *prefix > 32) {
    return std::nullopt;
  }
  // A /24 gives 0xFFFFFF00; /0 is handled apart because a shift by 32 is undefined.
  const std::uint32_t mask = *prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - *prefix);
  return Ipv4Cidr{parsed->to_uint() & mask, mask};
}

IpRangeSet::IpRangeSet(std::span<const Cidr> cidrs) {
  for (const Cidr& cidr : cidrs) {
    if (const auto* v4 = std::get_if<Ipv4Cidr>(&cidr)) {
      v4_.push_back({v4->network, v4->network | ~v4->mask});
    } else {
      const auto& v6 = std::get<Ipv6Cidr>(cidr);
      const U128 network = to_u128(v6.network);
      v6_.push_back({network, network | ~prefix_mask(v6.prefix)});
    }
  }
  sort_and_merge(v4_);
  sort_and_merge(v6_);
}

bool IpRangeSet::contains(std::uint32_t ipv4) const { return find_in(v4_, ipv4); }

bool IpRangeSet::contains(const asio::ip::address_v6::bytes_type& ipv6) const {
  return find_in(v6_, to_u128(ipv6));
}

}  // namespace qn::engine
