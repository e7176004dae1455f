/*
 * Turns a call of std::terminate into log lines before the process dies. install_panic_hook keeps
 * the handler it displaces in previous_handler, and panic_hook hands control to it once the lines
 * are out. The text comes from the exception still being handled, so it must be taken inside the
 * handler.
 */
#include "logging/panic_hook.hpp"

#include <cxxabi.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "base/log.hpp"
#include "base/thread_name.hpp"
#include "logging/file_logger.hpp"

namespace quorvanet::logging {
namespace {

constexpr std::string_view kTarget = "quorvanet";

std::terminate_handler previous_handler = nullptr;

std::string demangle(const char* name) {
  int status = 0;
  // The demangler returns malloc memory, hence std::free; a name it rejects is returned as it
  // came.
  std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

}  // namespace

std::string panic_thread_name() {
  // On Linux the first thread's id equals the process id.
  if (::gettid() == ::getpid()) {
    return "main";
  }
  return std::string(qn::thread_name().value_or("?"));
}

std::string describe_exception(std::exception_ptr exception) {
  if (!exception) {
    return "terminate called without an active exception";
  }
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return fmt::format("{}: {}", demangle(typeid(e).name()), e.what());
  } catch (...) {
    // Reached by a throw of something else: `throw 42` is reported as "int".
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr ? demangle(type->name()) : "unknown exception";
  }
}

void panic_hook() {
  const std::string thread = panic_thread_name();
  const std::string description = describe_exception(std::current_exception());
  QN_ERROR(kTarget, "panic on thread {}: {}", thread, description);
  flush();
  if (::gettid() == ::getpid()) {
    QN_ERROR(kTarget, "crashed: {}", description);
    flush();
  }
  if (previous_handler != nullptr) {
    previous_handler();
  }
  // Covers a missing previous handler and one that returns, since this function must not return.
  std::abort();
}

void install_panic_hook() {
  static std::once_flag once;
  // A second exchange would store panic_hook as its own predecessor, and it would then call itself
  // without end.
  std::call_once(once, [] { previous_handler = std::set_terminate(panic_hook); });
}

}  // namespace quorvanet::logging
