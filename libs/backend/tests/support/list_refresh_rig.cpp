/*
 * Builds contexts with a fixed clock and a recording mock controller, then lets a test drive them
 * on the shared `io` and examine what happened. The evidence comes from two places: the requests
 * the fixture's servers recorded and the log lines in `capture`. Both accumulate over a test, so
 * counts cover everything so far.
 */
#include "list_refresh_rig.hpp"

#include "backend/mock_controller.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::backend::test {

std::unique_ptr<ContextRig> ListRefreshTest::rig(std::int64_t now,
                                                 std::optional<std::string> token) {
  // Works on a copy, so the clock set here does not reach the fixture's `options` or another rig.
  BackendOptions rig_options = options;
  rig_options.clock = std::make_shared<FixedClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(now)));
  MockOptions mock = rig_options.mock;
  // A raw pointer into `rig_options`; the later move hands over the owning pointer, not the
  // environment itself, so it stays valid.
  mock.environment = rig_options.environment.get();
  auto controller = std::make_shared<RecordingController>(
      std::make_shared<MockVpnController>(io.get_executor(), std::move(mock)), controller_calls);
  return std::make_unique<ContextRig>(io, std::move(rig_options), std::move(token),
                                      std::move(controller));
}

bool ListRefreshTest::finish(asio::awaitable<void> task) {
  return qn::test::run_to_end(io, std::move(task));
}

std::size_t ListRefreshTest::requests_to(std::string_view path) const {
  std::size_t n = 0;
  for (auto* server : {a_.get(), b_.get()}) {
    for (const auto& request : server->requests()) {
      // Compares the path without its query, and exactly: for "/lists", "/api/lists?v=1" adds one
      // and "/api/lists/2" adds none. Without a '?', find gives npos and substr keeps the whole
      // target.
      n += request.target.substr(0, request.target.find('?')) == "/api" + std::string(path);
    }
  }
  return n;
}

std::optional<qn::test::RecordedRequest> ListRefreshTest::last_request_to(
    std::string_view path) const {
  std::optional<qn::test::RecordedRequest> last;
  for (const auto& request : a_->requests()) {
    if (request.target.substr(0, request.target.find('?')) == "/api" + std::string(path)) {
      last = request;
    }
  }
  return last;
}

std::size_t ListRefreshTest::log_lines(std::string_view text) const {
  std::size_t n = 0;
  for (const auto& line : capture.lines()) {
    // A line counts once however often it holds `text`.
    n += line.find(text) != std::string::npos;
  }
  return n;
}

std::optional<std::size_t> ListRefreshTest::log_line_index(std::string_view text) const {
  const auto lines = capture.lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace qn::backend::test
