#pragma once

// The error of a failed libssl step in the test peers, with the queued reason.

#include <fmt/format.h>

#include <string_view>

#include "base/error.hpp"
#include "tests/fixtures/proxy_node/crypto.hpp"

namespace qn::proto::test {

inline Error ssl_failure(std::string_view what) {
  return io_other(fmt::format("{}: {}", what, qn::test::proxy_node::openssl_error()));
}

}  // namespace qn::proto::test
