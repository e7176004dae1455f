#pragma once

// Country lists for screen tests: built from codes, and read back as codes.

#include <string>
#include <utility>
#include <vector>

#include "api/records/catalogue.hpp"

namespace quorvanet::gui::test {

// A country with its code alone.
inline qn::api::Country country(std::string code) {
  qn::api::Country c;
  c.country = std::move(code);
  return c;
}

// One server each, none premium.
inline std::vector<qn::api::Country> listed(const std::vector<std::string>& codes) {
  std::vector<qn::api::Country> countries;
  for (const auto& code : codes) {
    countries.push_back({code, false, 1});
  }
  return countries;
}

inline std::vector<std::string> codes_of(const std::vector<qn::api::Country>& countries) {
  std::vector<std::string> codes;
  for (const auto& c : countries) {
    codes.push_back(c.country);
  }
  return codes;
}

}  // namespace quorvanet::gui::test
