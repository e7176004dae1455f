// A program that elevates itself, for the elevation tests (which run it as
// another user, from a copy, under a pkexec stand-in):
//   qn-helper-run elevate ARGS...  runs this program elevated with ARGS and prints
//                                  "ok", "Denied: ..." or "Failed: ..."
//   qn-helper-run exit N           exits with status N
//   qn-helper-run kill             ends itself with SIGKILL

#include <fmt/format.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "helper/elevation.hpp"

namespace {

int elevate(std::vector<std::string> args) {
  const auto outcome = qn::helper::Elevation().run_elevated(args);
  if (outcome) {
    fmt::print("ok\n");
  } else {
    fmt::print("{}: {}\n", outcome.error().denied() ? "Denied" : "Failed", outcome.error());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string mode = args.empty() ? std::string() : args[0];
  if (mode == "elevate") {
    return elevate({args.begin() + 1, args.end()});
  }
  if (mode == "exit" && args.size() == 2) {
    return std::atoi(args[1].c_str());
  }
  if (mode == "kill") {
    ::raise(SIGKILL);
  }
  fmt::print(stderr, "usage: qn-helper-run elevate ARGS... | exit N | kill\n");
  return 2;
}
