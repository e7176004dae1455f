#pragma once

// Address ranges of the router's rules: their text form, and a set that answers
// "is this address in any of them" with a binary search.

#include <asio/ip/address_v6.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace qn::engine {

struct Ipv4Cidr {
  std::uint32_t network;  // host order, bits outside the mask cleared
  std::uint32_t mask;
  bool operator==(const Ipv4Cidr&) const = default;
};

struct Ipv6Cidr {
  asio::ip::address_v6::bytes_type network;  // bits after the prefix cleared
  std::uint32_t prefix;                      // 0 to 128
  bool operator==(const Ipv6Cidr&) const = default;
};

using Cidr = std::variant<Ipv4Cidr, Ipv6Cidr>;

// Reads "address/prefix" after trimming white space; none when unusable. A text
// holding ':' is IPv6 and may put its address in brackets. A bare address stands
// for itself alone: /32 for IPv4, /128 for IPv6.
std::optional<Cidr> parse_cidr(std::string_view text);

class IpRangeSet {
 public:
  IpRangeSet() = default;
  explicit IpRangeSet(std::span<const Cidr> cidrs);

  bool contains(std::uint32_t ipv4) const;
  bool contains(const asio::ip::address_v6::bytes_type& ipv6) const;

 private:
  template <typename T>
  struct Interval {
    T first;
    T last;
  };
  using U128 = unsigned __int128;

  // Sorted by first address and disjoint: overlapping ranges are merged.
  std::vector<Interval<std::uint32_t>> v4_;
  std::vector<Interval<U128>> v6_;
};

}  // namespace qn::engine
