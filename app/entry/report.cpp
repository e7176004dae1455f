/*
 * Builds the text that explains an error to the user.
 */
#include "entry/report.hpp"

#include <fmt/format.h>

#include <vector>

namespace quorvanet::entry {

std::string error_report(const qn::Error& error) {
  std::string out = fmt::format("Error: {}\n", error.message());
  std::vector<std::string> causes = error.contexts();
  if (causes.empty()) {
    return out;
  }
  // The root text is not among the contexts, so it is added last. Contexts "a" and "b" over root
  // "c" print "a" as the error, then "0: b" and "1: c" as causes.
  causes.erase(causes.begin());  // the message itself
  causes.push_back(error.root_text());
  out += "\nCaused by:\n";
  if (causes.size() == 1) {
    return out + fmt::format("    {}\n", causes.front());
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    out += fmt::format("{:>5}: {}\n", i, causes[i]);
  }
  return out;
}

}  // namespace quorvanet::entry
