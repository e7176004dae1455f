/*
 * Finds embedded texts by name and ends the process when one is missing, so callers need no error
 * path.
 */
#include "i18n/builtin.hpp"

#include <exception>
#include <stdexcept>
#include <string>

namespace quorvanet::i18n {

std::string_view builtin_text(std::string_view name) {
  const auto bytes = resources::find(embedded_tables(), name);
  if (!bytes) {
    stop(qn::io_other("not built in").context(std::string(name)));
  }
  return resources::as_text(*bytes);
}

void stop(const qn::Error& error) {
  try {
    // Thrown and caught here so that a terminate handler finds the message in the current
    // exception.
    throw std::runtime_error(error.full());
  } catch (const std::runtime_error&) {
    std::terminate();
  }
}

}  // namespace quorvanet::i18n
