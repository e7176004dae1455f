// quorvanet: one executable for every role. The first argument picks a mode;
// anything else starts the client.

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/build_info.hpp"
#include "base/text.hpp"
#include "entry/args.hpp"
#include "entry/client.hpp"
#include "entry/modes.hpp"
#include "entry/report.hpp"

namespace {

using namespace quorvanet::entry;

qn::Result<void> run(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!qn::is_valid_utf8(args[i])) {
      return argument_error(fmt::format("argument {} is not valid UTF-8", i + 1));
    }
  }
  if (auto outcome = run_mode(args)) {
    return std::move(*outcome);
  }
  auto command = QN_TRY(parse_client_args(args));
  if (std::holds_alternative<ShowHelp>(command)) {
    return print_stdout(usage_text);
  }
  if (std::holds_alternative<ShowVersion>(command)) {
    return print_stdout(fmt::format("quorvanet {}\n", qn::program_version));
  }
  return run_client(std::get<LaunchOptions>(command));
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits it.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto result = run(args);
  if (result) {
    return 0;
  }
  const std::string report = error_report(result.error());
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, report.data(), report.size());
  return 1;
}
