#include "backend/adblock_domains.hpp"

#include <ranges>

#include "base/text.hpp"

namespace qn::backend {
namespace {

// Calls `f` with each trimmed line that is not empty; stops when `f` returns false.
template <class F>
void for_each_domain_line(std::string_view text, F f) {
  for (const auto line : std::views::split(text, '\n')) {
    // "\r" is White_Space, so the trim also takes the CR of a CR LF.
    const std::string_view domain = trim_white_space(std::string_view(line.begin(), line.end()));
    if (!domain.empty() && !f(domain)) {
      return;
    }
  }
}

}  // namespace

std::vector<std::string> parse_adblock_domains(std::string_view text) {
  std::vector<std::string> domains;
  for_each_domain_line(text, [&](std::string_view domain) {
    domains.push_back(ascii_lower(domain));
    return true;
  });
  return domains;
}

bool has_adblock_domain(std::string_view text) {
  bool found = false;
  for_each_domain_line(text, [&](std::string_view) {
    found = true;
    return false;
  });
  return found;
}

}  // namespace qn::backend
