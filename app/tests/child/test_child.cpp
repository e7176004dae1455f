// Runs one step that needs a process of its own, chosen by the first argument:
//   paths                 prints config_path, data_dir, cache_dir and runtime_dir
//   log DIR               installs the client's log (under XDG_DATA_HOME), then
//                         tries a second one (DIR/second.log, at DEBUG), then logs
//                         at DEBUG and INFO
//   panic-main DIR        logs to DIR/child.log and throws on the main thread
//   panic-thread DIR      logs to DIR/child.log and throws on a thread named "worker"
//   save-config           loads config.toml, changes the e-mail and saves it

#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "base/environment.hpp"
#include "base/log.hpp"
#include "base/thread_name.hpp"
#include "logging/file_logger.hpp"
#include "logging/panic_hook.hpp"
#include "store/config.hpp"
#include "store/paths.hpp"

namespace {

using namespace quorvanet;

int print_paths() {
  std::printf("%s\n%s\n%s\n%s\n", qn::store::config_path().c_str(), qn::store::data_dir().c_str(),
              qn::store::cache_dir().c_str(), qn::store::runtime_dir().c_str());
  return 0;
}

int log_lines(const char* dir) {
  logging::init_gui_log();
  logging::init_log_file(dir, "second.log", false,
                         qn::MapEnvironment(qn::MapEnvironment::Vars{{"QUORVANET_DEBUG", "1"}}));
  QN_DEBUG("child", "debug line");
  QN_INFO("child", "info line");
  return 0;
}

int panic(const char* dir, bool on_main) {
  logging::init_log_file(dir, "child.log", false);
  logging::install_panic_hook();
  if (on_main) {
    throw std::runtime_error("boom on main");
  }
  qn::start_named_thread("worker", [] { throw std::logic_error("boom on worker"); }).join();
  return 0;
}

int save_config() {
  auto config = store::Config::load();
  config.email = "changed@example.org";
  config.save();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "paths") {
    return print_paths();
  }
  if (mode == "save-config") {
    return save_config();
  }
  if (argc > 2 && mode == "log") {
    return log_lines(argv[2]);
  }
  if (argc > 2 && (mode == "panic-main" || mode == "panic-thread")) {
    return panic(argv[2], mode == "panic-main");
  }
  std::fprintf(stderr, "unknown mode\n");
  return 2;
}
