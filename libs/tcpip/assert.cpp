#include "tcpip/assert.hpp"

#include <cstdio>
#include <cstdlib>

namespace qn::tcpip::detail {

void assert_failed(const char* message, int line, const char* file) {
  std::fprintf(stderr, "Assert \"%s\" failed at line %d in %s\n", message, line, file);
  std::fflush(stderr);
  std::abort();
}

void argument_error(const char* message) {
  // No line end: the message stands alone, as the raw API always printed it.
  std::fputs(message, stdout);
  std::fflush(stdout);
}

}  // namespace qn::tcpip::detail
