#pragma once

// How a failed run tells the user why, on standard error.

#include <string>

#include "base/error.hpp"

namespace quorvanet::entry {

// "Error: {message}\n", then, when the error has causes, "\nCaused by:\n" and one
// line per cause: indented by four blanks for one, numbered from 0 for several.
std::string error_report(const qn::Error& error);

}  // namespace quorvanet::entry
