#pragma once

// The core's two kinds of failure report. A violated internal invariant prints
// "Assert "<message>" failed at line <n> in <file>" to standard error and aborts;
// a bad argument from the caller prints its bare message to standard output and
// the call returns an error.

namespace qn::tcpip::detail {
[[noreturn]] void assert_failed(const char* message, int line, const char* file);
void argument_error(const char* message);
}  // namespace qn::tcpip::detail

#define QN_TCPIP_ASSERT(message, cond)                                 \
  do {                                                                 \
    if (!(cond)) {                                                     \
      ::qn::tcpip::detail::assert_failed(message, __LINE__, __FILE__); \
    }                                                                  \
  } while (0)

// Reports `message` and runs `on_error` (typically `return ERR_ARG`) unless `cond`.
#define QN_TCPIP_CHECK_ARG(message, cond, on_error) \
  do {                                              \
    if (!(cond)) {                                  \
      ::qn::tcpip::detail::argument_error(message); \
      on_error;                                     \
    }                                               \
  } while (0)
