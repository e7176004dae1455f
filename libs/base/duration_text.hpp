#pragma once

// A duration in the short debug form log lines use: the largest unit that is not
// zero (s, ms, µs, ns) with the rest as a decimal fraction, e.g. "16s", "300ms",
// "1.5s", "0ns".

#include <chrono>
#include <string>

namespace qn {

std::string duration_debug(std::chrono::nanoseconds duration);

}  // namespace qn
