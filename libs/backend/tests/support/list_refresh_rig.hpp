#pragma once

// What the list refresh tests share: a context on the test's io_context with its
// own clock and a recorder around the mock controller, the cache files as records,
// and request counts of both API servers.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend_harness.hpp"

namespace qn::backend::test {

// The refresh tests' clock reading (Unix seconds), and the lists' week.
inline constexpr std::int64_t kNow = fixed_unix_time;
inline constexpr std::int64_t kWeek = 604'800;

class ListRefreshTest : public BackendTest {
 protected:
  // A context whose clock reads `now` (Unix seconds).
  std::unique_ptr<ContextRig> rig(std::int64_t now = fixed_unix_time,
                                  std::optional<std::string> token = std::nullopt);
  // Runs `task` to its end on `io`; false when it did not end in time.
  bool finish(asio::awaitable<void> task);
  // Requests to "/api{path}" on both servers so far, any query.
  std::size_t requests_to(std::string_view path) const;
  // The last such request.
  std::optional<qn::test::RecordedRequest> last_request_to(std::string_view path) const;
  // Lines of `capture` holding `text`.
  std::size_t log_lines(std::string_view text) const;
  // The index of the first line holding `text`, or none.
  std::optional<std::size_t> log_line_index(std::string_view text) const;

  asio::io_context io;
};

}  // namespace qn::backend::test
