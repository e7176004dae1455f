// The connected window's frames under openbox: at most the display's pace while it
// animates, none while it is minimized or unmapped, and frames again once it is
// restored.
// Frames are counted, not timed; the bounds leave room for a loaded machine.

#include <gtest/gtest.h>

#include <string>

#include "tests/gui/client_window.hpp"

namespace quorvanet::gui {
namespace {

constexpr const char* signed_in_to_de =
    "token = \"tok-start\"\nselected_country = \"DE\"\n"
    "window = [960.0, 600.0]\n";
const char* const de_connect_record =
    R"({"vless_uuid":"0b3c1f7e-0000-4000-8000-00000000c0de","country":"DE",)"
    R"("servers":[{"hostname":"192.0.2.7","vless_config":)"
    R"({"public_key":"pk","short_id":"0a1b","sni":"www.example.com"}}]})";

class FramePaceTest : public ClientWindowTest {
 protected:
  static void SetUpTestSuite() { start_suite(true); }

  void SetUp() override {
    ClientWindowTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    if (display_->run_client({"xdotool", "version"}).status != 0) {
      GTEST_SKIP() << "xdotool is not installed";
    }
    api_->script("/v1/countries", {ScriptedReply::ok(R"({"countries":[{"country":"DE"}],)"
                                                     R"("default_country":"DE"})")});
    api_->script("/v1/user/profile", {ScriptedReply::ok(R"({"id":7,"email":"user@example.com"})")});
    api_->script("/v1/user/status", {ScriptedReply::ok(R"({"is_active":true,"is_premium":true})")});
    api_->script("/v1/connect", {ScriptedReply::ok(de_connect_record)});
  }

  // Frames drawn in about a second, and the seconds it took, the two questions
  // excluded (each may draw a frame of its own).
  static std::pair<std::uint64_t, double> frames_in_a_second(ClientWindow& window) {
    const auto from = window.frames();
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    const auto to = window.frames();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    return {to - from, took.count()};
  }
};

TEST_F(FramePaceTest, ConnectedDrawsAtTheDisplaysPaceAndNothingWhileMinimizedOrUnmapped) {
  auto window = open(signed_in_to_de);
  window->capture();
  const std::string id = window_id();
  // Premium is known before the click, or the click opens the Payment screen.
  ASSERT_TRUE(request_body("GET", "/v1/user/status", 30s));
  // Placed by the window manager: the pointer moves in the window's coordinates.
  const auto power = window->item("power");
  ASSERT_TRUE(power);
  xdotool({"mousemove", "--window", id, std::to_string(static_cast<int>(power->center().x)),
           std::to_string(static_cast<int>(power->center().y)), "mousedown", "1"});
  window->frames();
  window->frames();
  xdotool({"mouseup", "1"});
  ASSERT_NE(window->wait_for_state("Connected DE").find("Connected DE"), std::string::npos);

  // The halos ask for a frame at once, every frame: 60 a second at most, the
  // second's two ends included.
  const auto [animated, seconds] = frames_in_a_second(*window);
  EXPECT_LE(animated, static_cast<std::uint64_t>(60 * seconds) + 4) << seconds << " s";
  EXPECT_GE(animated, 3U);

  xdotool({"windowminimize", "--sync", id});
  // Frames already on their way when the window went.
  std::this_thread::sleep_for(300ms);
  window->frames();
  // Answered all the same: the logic step runs without a frame.
  const auto [minimized, _] = frames_in_a_second(*window);
  EXPECT_EQ(minimized, 0U);

  xdotool({"windowactivate", "--sync", id});
  const auto [restored, restored_seconds] = frames_in_a_second(*window);
  EXPECT_GE(restored, 3U) << restored_seconds << " s";

  // Unmapped by a client, the window is withdrawn, not minimized: only its own unmap
  // tells it.
  xdotool({"windowunmap", "--sync", id});
  std::this_thread::sleep_for(300ms);
  window->frames();
  const auto [unmapped, unmapped_seconds] = frames_in_a_second(*window);
  EXPECT_EQ(unmapped, 0U) << unmapped_seconds << " s";
  xdotool({"windowmap", "--sync", id});
  const auto [mapped, mapped_seconds] = frames_in_a_second(*window);
  EXPECT_GE(mapped, 3U) << mapped_seconds << " s";
  EXPECT_EQ(window->close(), 0);
}

}  // namespace
}  // namespace quorvanet::gui
