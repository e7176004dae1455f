#include "base/thread_name.hpp"

#include <pthread.h>

namespace qn {
namespace {

thread_local std::optional<std::string> current_name;

}  // namespace

void set_thread_name(std::string_view name) {
  current_name = std::string(name);
  // The kernel keeps at most 15 bytes and a NUL.
  const std::string kernel_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), kernel_name.c_str());
}

std::optional<std::string_view> thread_name() {
  if (!current_name) {
    return std::nullopt;
  }
  return std::string_view(*current_name);
}

}  // namespace qn
