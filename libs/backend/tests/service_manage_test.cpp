/*
 * Checks how the result of an elevated installer run becomes a text, then a message for the user
 * and a warning in the log.
 */
#include "backend/service_manage.hpp"

#include <gtest/gtest.h>

#include "base/log_capture.hpp"

namespace qn::backend {
namespace {

using helper::ElevationError;

// Success gives no text at all, whereas a refused permission gives an empty one. That difference
// matters: the refusal is still logged, but the user, who knows of it, gets no message. A failed
// installer is both logged and shown.
TEST(ServiceOutcome, TextMessageAndWarning) {
  struct Case {
    const char* name;
    std::expected<void, ElevationError> outcome;
    std::optional<std::string> text;
    std::optional<std::string> message;
    std::optional<std::string> warning;
  };
  const Case cases[] = {
      {"success", {}, std::nullopt, std::nullopt, std::nullopt},
      {"permission not granted", std::unexpected(ElevationError{ElevationError::Denied{}}), "",
       std::nullopt, "service --install-service: "},
      {"installer failed",
       std::unexpected(ElevationError{
           ElevationError::Failed{io_other("exited with status 1").context("run installer")}}),
       "run installer: exited with status 1", "run installer: exited with status 1",
       "service --install-service: run installer: exited with status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each row keeps the line count below to that row's own warnings.
    const log::Capture capture;
    const auto text = elevation_outcome_text(c.outcome);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(closing_service_message("--install-service", text), c.message);
    const auto lines = capture.lines();
    if (c.warning) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].ends_with(" WARN  quorvanet::backend: " + *c.warning)) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

}  // namespace
}  // namespace qn::backend
