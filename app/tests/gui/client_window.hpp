#pragma once

// The client's real window for GUI tests: qn-gui-run on a private X server, in a
// home of its own, against the suite's scripted API server, driven over its
// standard input and, for pointer and keys, by xdotool.

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gui/platform/paint.hpp"
#include "tests/fixtures/api_server.hpp"
#include "tests/fixtures/private_display.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/gui/captured_image.hpp"

namespace quorvanet::gui {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qn::test::ApiServer;
using qn::test::PrivateDisplay;
using qn::test::Process;
using qn::test::ScriptedReply;

// qn-gui-run on the private display, in a home of its own.
class ClientWindow {
 public:
  ClientWindow(const PrivateDisplay& display, const ApiServer& api, const fs::path& ca_file,
               const std::string& config, std::vector<std::string> args = {}) {
    const fs::path config_file = home_.path() / ".config" / "Quorvanet" / "config.toml";
    fs::create_directories(config_file.parent_path());
    std::ofstream(config_file) << config;
    std::vector<std::string> argv = {"env",
                                     "-i",
                                     "PATH=/usr/bin:/bin",
                                     "HOME=" + home_.path().string(),
                                     "DISPLAY=" + display.name(),
                                     "QUORVANET_MOCK=1",
                                     "LIBGL_ALWAYS_SOFTWARE=1",
                                     QN_GUI_RUN,
                                     "--api-base",
                                     api.base_url(),
                                     "--ca-file",
                                     ca_file.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto spawned = Process::spawn(std::move(argv));
    EXPECT_TRUE(spawned) << fmt::format("{:#}", spawned.error());
    process_.emplace(std::move(*spawned));
  }

  // The next frame's image.
  Image capture() {
    const fs::path path = home_.path() / fmt::format("shot-{}.png", ++shots_);
    ask(fmt::format("capture {}", path.string()), "captured " + path.string() + "\n");
    return load_png(path);
  }
  // Frames drawn so far, the one that answers included.
  std::uint64_t frames() {
    const std::size_t from = ask("frames", "frames ");
    std::uint64_t n = 0;
    const std::string out = process_->output();
    std::from_chars(out.data() + from + 7, out.data() + out.size(), n);
    return n;
  }
  // Where the item sensed under `id` lay in the last frame; none when it was not drawn.
  std::optional<Rect> item(const std::string& id) {
    const std::string answer = "item " + id + " ";
    const std::size_t from = ask("item " + id, answer) + answer.size();
    const std::string out = process_->output();
    Rect rect;
    if (std::sscanf(out.c_str() + from, "%f %f %f %f", &rect.min.x, &rect.min.y, &rect.max.x,
                    &rect.max.y) != 4) {
      return std::nullopt;
    }
    return rect;
  }
  // The "glyph SIZE ..." line: whether the regular family is baked at SIZE points and
  // its "H"'s height in the atlas. A size no screen has drawn yet is asked again once
  // a frame has been shown after the bake the first question asked for.
  std::string glyph(int size) {
    const std::string answer = fmt::format("glyph {} ", size);
    std::string line;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::size_t at = ask(fmt::format("glyph {}", size), answer);
      const std::string out = process_->output();
      line = out.substr(at, out.find('\n', at) - at);
      if (line.find(" scaled ") == std::string::npos) {
        break;
      }
      capture();  // a frame shown after the bake
    }
    return line;
  }
  // The "state" line: screen, connection, the sign-in form, toasts, controller calls
  // and pages opened.
  std::string state() {
    const std::size_t at = ask("state", "state ");
    const std::string out = process_->output();
    return out.substr(at, out.find('\n', at) - at);
  }
  // Waits until the state line holds `text`; the last line read.
  std::string wait_for_state(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::string line = state();
    while (line.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
      line = state();
    }
    return line;
  }
  // Opens the screen of that name ("Settings", "Ticket/SLUG") as the client's controls
  // do; from the next frame on.
  void open_screen(const std::string& name) { ask("open " + name, "opened " + name + "\n"); }
  void toast(const std::string& text) {
    EXPECT_TRUE(process_->write_input(qn::as_bytes(std::string_view("toast " + text + "\n"))));
  }
  // The exit status after "close".
  std::optional<int> close() {
    EXPECT_TRUE(process_->write_input(qn::as_bytes(std::string_view("close\n"))));
    return process_->wait(15s);
  }
  std::string output() const { return process_->output(); }
  // The exit status once the program has ended by itself.
  std::optional<int> wait(std::chrono::milliseconds timeout) { return process_->wait(timeout); }
  const fs::path& home() const { return home_.path(); }
  std::optional<std::string> saved_config() const {
    std::ifstream in(home_.path() / ".config" / "Quorvanet" / "config.toml");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // Sends a command and waits for the answer after everything read so far; the
  // answer's offset in the output. The first answer waits out the client's start,
  // which took over 20 s with the sanitized suite's heaviest tests beside it.
  std::size_t ask(const std::string& line, const std::string& answer) {
    const std::size_t after = process_->output().size();
    EXPECT_TRUE(process_->write_input(qn::as_bytes(std::string_view(line + "\n"))));
    std::size_t at = std::string::npos;
    EXPECT_TRUE(process_->read_until(
        [&](std::string_view out) {
          at = out.find(answer, after);
          return at != std::string_view::npos &&
                 out.find('\n', at + answer.size() - 1) != std::string_view::npos;
        },
        60s))
        << line << "\n"
        << process_->output();
    return at;
  }

  qn::test::TempDir home_;
  std::optional<Process> process_;
  int shots_ = 0;
};

class ClientWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_suite(false); }
  // A display of the suite's own, with openbox managing it or without a manager.
  static void start_suite(bool window_manager) {
    if (auto why = PrivateDisplay::unavailable()) {
      skip_ = *why;
      return;
    }
    auto certs = qn::test::TestCertificates::make();
    auto display = window_manager ? PrivateDisplay::start("1280x800x24") : PrivateDisplay::start();
    if (!certs || !display) {
      skip_ = "set-up failed";
      return;
    }
    certs_ = std::move(*certs);
    display_ = std::move(*display);
    if (window_manager) {
      if (auto managed = display_->start_window_manager(); !managed) {
        skip_ = fmt::format("{:#}", managed.error());
        return;
      }
    }
    auto api = ApiServer::start(*certs_);
    if (api) {
      api_ = std::move(*api);
    }
  }
  static void TearDownTestSuite() {
    api_.reset();
    display_.reset();
    certs_.reset();
    skip_.clear();
  }
  void SetUp() override {
    if (!skip_.empty()) {
      GTEST_SKIP() << skip_;
    }
    ASSERT_TRUE(api_);
  }

  // xdotool on the suite's display; without a window manager the window sits at the
  // screen's origin, so window pixels are screen pixels.
  static void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    display_->run_client(std::move(args));
  }
  // Presses at `p` and releases two frames later, then lets two frames take the
  // release: a busy window may draw no frame between a quick press and release, and
  // then sees no click (each question draws one).
  static void click_at(ClientWindow& window, ImVec2 p) {
    xdotool({"mousemove", std::to_string(static_cast<int>(p.x)),
             std::to_string(static_cast<int>(p.y)), "mousedown", "1"});
    window.frames();
    window.frames();
    xdotool({"mouseup", "1"});
    window.frames();
    window.frames();
  }
  // Clicks the middle of what the window sensed under `id`, or `at` inside it.
  static void click(ClientWindow& window, const std::string& id,
                    std::optional<ImVec2> at = std::nullopt) {
    const auto r = window.item(id);
    ASSERT_TRUE(r) << id;
    click_at(window, at ? ImVec2{r->min.x + at->x, r->min.y + at->y} : r->center());
  }
  static void type(const std::string& text) { xdotool({"type", "--delay", "15", text}); }
  // Held for a few frames: a press and release within one frame leave no key down.
  static void key(const std::string& name) {
    xdotool({"keydown", name});
    std::this_thread::sleep_for(150ms);
    xdotool({"keyup", name});
  }

  // One open ticket, "q-9", as the support list and its detail carry it.
  static constexpr const char* open_ticket =
      R"({"ref":"Q-9","slug":"q-9","subject":"Drops","category":"connection",)"
      R"("status":"open","updated_label":"now"})";
  // Scripts the support list with `open_ticket` and its detail with one message of
  // support's; returns the detail as the service sends it.
  static std::string script_open_ticket(std::string_view message) {
    std::string detail = fmt::format(
        R"({{"ticket":{},"messages":[{{"from":"support","time_label":"9:00","text":"{}"}}]}})",
        open_ticket, message);
    api_->script("/v1/support/tickets",
                 {ScriptedReply::ok(fmt::format(R"({{"tickets":[{}]}})", open_ticket))});
    api_->script("/v1/support/ticket?slug=q-9", {ScriptedReply::ok(detail)});
    return detail;
  }

  // The X id of the client's visible window, awaited.
  static std::string window_id() {
    for (int i = 0; i < 100; ++i) {
      const auto found =
          display_->run_client({"xdotool", "search", "--onlyvisible", "--class", "quorvanet"});
      if (found.status == 0 && !found.output.empty()) {
        return found.output.substr(0, found.output.find('\n'));
      }
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no window of class quorvanet";
    return "";
  }

  // The body of the first request to `target` (method and target as sent) among
  // those from the `from`-th on, awaited. The suite's server keeps every test's.
  static std::optional<std::string> request_body(const std::string& method,
                                                 const std::string& target,
                                                 std::chrono::milliseconds wait = 15s,
                                                 std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto requests = api_->requests();
      for (std::size_t i = from; i < requests.size(); ++i) {
        const auto& r = requests[i];
        if (r.method == method && r.target.ends_with(target)) {
          return r.body;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  std::unique_ptr<ClientWindow> open(const std::string& config,
                                     std::vector<std::string> args = {}) {
    return std::make_unique<ClientWindow>(*display_, *api_, certs_->ca_file(), config,
                                          std::move(args));
  }

  static inline std::string skip_;
  static inline std::unique_ptr<qn::test::TestCertificates> certs_;
  static inline std::unique_ptr<PrivateDisplay> display_;
  static inline std::unique_ptr<ApiServer> api_;
};

}  // namespace quorvanet::gui
