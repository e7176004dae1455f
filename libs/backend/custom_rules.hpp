#pragma once

// The user's own direct rules: what the bypass screen accepts as a domain or an
// IPv4 range, and the stored form of a range.

#include <string>
#include <string_view>

namespace qn::backend {

// A host name or a "*." wildcard over one: 1 to 253 code points, no blank, '/' or
// ':', at least two labels (one after "*."), no empty label, none starting or
// ending with '-'.
bool is_valid_domain(std::string_view text);

// Four decimal octets of 1 to 3 digits up to 255 (leading zeros accepted),
// optionally followed by '/' and a prefix length of 0 to 32 in plain decimal.
bool is_valid_cidr(std::string_view text);

// Trimmed; a bare address gains "/32". Four octets as is_valid_cidr reads them are
// written without leading zeros, since readers disagree on "010" (ten, octal
// eight, or refused); anything else is kept as typed, and the prefix is never
// touched.
std::string normalize_cidr(std::string_view text);

}  // namespace qn::backend
