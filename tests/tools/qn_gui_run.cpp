// The client's real window and App for the GUI tests, driven over standard input:
//   qn-gui-run [--api-base URL]... [--ca-file PEM] [client options...]
// The back end talks to the given API servers (QUORVANET_MOCK picks the mock VPN
// controller, which a recorder wraps; pages are recorded, never opened); HOME and
// DISPLAY come from the environment. Commands, one a line:
//   capture PATH   writes the next frame to PATH; answers "captured PATH" or
//                  "capture failed: ..."
//   frames         answers "frames N": the frames drawn so far, this one included
//                  (none while the window is hidden: the answer comes from the
//                  logic step that runs instead)
//   toast TEXT     queues TEXT as a toast, shown from the next frame on
//   item ID        answers "item ID X0 Y0 X1 Y1", the rectangle the item sensed under
//                  ID took in the last frame, or "item ID none"
//   state          answers "state" and the screen, the connection, the sign-in
//                  form's busy, waiting and error, the toasts, the controller's
//                  calls and the pages opened
//   open NAME      opens the screen of that name ("Servers", "Ticket/SLUG", ...) as
//                  the client's own controls do, or the home-country picker
//                  ("picker"); answers "opened NAME" or "open NAME: no such screen"
//   glyph SIZE     answers "glyph SIZE baked|scaled H": whether the regular family
//                  is baked at SIZE points (at the display's scale) and the height
//                  of its "H" in the atlas, in the atlas's pixels; a size not baked
//                  yet is baked before the next frame
//   close          closes the window; the process ends on the client's exit path

#include <fmt/format.h>

#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/text.hpp"
#include "entry/args.hpp"
#include "entry/client.hpp"
#include "gui/fonts/fonts.hpp"
#include "gui/shell/window_runner.hpp"
#include "gui/widgets/sense.hpp"
#include "store/config.hpp"
#include "support/backend_harness.hpp"

namespace {

using namespace quorvanet;

struct Commands {
  std::mutex lock;
  std::deque<std::string> lines;            // guarded by lock
  std::optional<gui::RedrawHandle> redraw;  // guarded by lock
};

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    out += (out.size() > 1 ? ", " : "") + qn::debug_str(item);
  }
  return out + "]";
}

std::string connection_text(const gui::ConnectionState& connection) {
  if (const auto* connected = std::get_if<gui::connection::Connected>(&connection)) {
    return "Connected " + connected->country;
  }
  return std::holds_alternative<gui::connection::Connecting>(connection) ? "Connecting"
                                                                         : "Disconnected";
}

struct Recorders {
  std::shared_ptr<qn::backend::test::CallLog> calls =
      std::make_shared<qn::backend::test::CallLog>();
  std::shared_ptr<qn::backend::test::RecordingBrowser> browser =
      std::make_shared<qn::backend::test::RecordingBrowser>();
};

std::string state_line(const gui::App& app, const Recorders& recorders) {
  std::vector<std::string> toasts;
  for (const auto& toast : app.toasts) {
    toasts.push_back(toast.text);
  }
  return fmt::format(
      "state screen={} connection={:?} busy={} waiting={} error={} toasts={} "
      "calls={} pages={}",
      gui::screen_name(app.screen), connection_text(app.connection), app.login.busy,
      app.login.google_waiting, qn::debug_option(app.login.error), quoted_list(toasts),
      quoted_list(recorders.calls->calls()), quoted_list(recorders.browser->urls()));
}

// The screen whose name (screen_name) is `name`; "Ticket/SLUG" is that ticket's.
std::optional<gui::Screen> named_screen(std::string_view name) {
  if (name.starts_with("Ticket/")) {
    return gui::screen::Ticket{std::string(name.substr(7))};
  }
  std::optional<gui::Screen> found;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((gui::screen_name(gui::Screen(std::in_place_index<I>)) == name
          ? void(found = gui::Screen(std::in_place_index<I>))
          : void()),
     ...);
  }
  (std::make_index_sequence<std::variant_size_v<gui::Screen>>{});
  return found;
}

void open_named(gui::App& app, const std::string& name) {
  if (name == "picker") {
    app.picker_query = "";
  } else if (auto screen = named_screen(name)) {
    app.open_screen(std::move(*screen));
  } else {
    say("open " + name + ": no such screen");
    return;
  }
  say("opened " + name);
}

void read_stdin(Commands& commands) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::scoped_lock guard(commands.lock);
    commands.lines.push_back(line);
    if (commands.redraw) {
      (*commands.redraw)();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> client_args;
  std::vector<std::string> api_bases;
  gui::AppSeams seams;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--api-base" && i + 1 < argc) {
      api_bases.emplace_back(argv[++i]);
    } else if (arg == "--ca-file" && i + 1 < argc) {
      seams.backend_options.ca_file = argv[++i];
    } else {
      client_args.push_back(arg);
    }
  }
  if (!api_bases.empty()) {
    seams.backend_options.base_urls = std::move(api_bases);
  }
  static Recorders recorders;
  seams.backend_options.wrap_controller_for_test = [](auto inner) {
    return std::make_shared<qn::backend::test::RecordingController>(std::move(inner),
                                                                    recorders.calls);
  };
  seams.backend_options.browser = recorders.browser;
  auto command = entry::parse_client_args(client_args);
  if (!command || !std::holds_alternative<entry::LaunchOptions>(*command)) {
    fmt::print(stderr, "qn-gui-run: bad client options\n");
    return 2;
  }
  const auto& options = std::get<entry::LaunchOptions>(*command);
  entry::DARK_THEME.store(options.dark_theme);

  static Commands commands;
  gui::item_rects_for_test().enabled = true;
  std::thread(read_stdin, std::ref(commands)).detach();
  std::uint64_t frames = 0;
  gui::TestDriver driver;
  driver.attach = [](gui::RedrawHandle redraw) {
    std::scoped_lock guard(commands.lock);
    commands.redraw = std::move(redraw);
  };
  // Commands are answered after every frame, and after every logic step while the
  // window is hidden (and draws nothing).
  auto answer = [&frames](gui::App& app, gui::WindowControl& window) {
    std::deque<std::string> lines;
    {
      std::scoped_lock guard(commands.lock);
      lines.swap(commands.lines);
    }
    for (const auto& line : lines) {
      if (line.starts_with("capture ")) {
        std::string path = line.substr(8);
        window.capture(path, [path](const qn::Result<void>& written) {
          say(written ? "captured " + path : fmt::format("capture failed: {:#}", written.error()));
        });
      } else if (line.starts_with("toast ")) {
        app.push_toast(line.substr(6));
        window.request_redraw();
      } else if (line.starts_with("item ")) {
        const std::string id = line.substr(5);
        const auto rect = gui::item_rects_for_test().find(id);
        say(rect ? fmt::format("item {} {} {} {} {}", id, rect->min.x, rect->min.y, rect->max.x,
                               rect->max.y)
                 : fmt::format("item {} none", id));
      } else if (line.starts_with("open ")) {
        open_named(app, line.substr(5));
        window.request_redraw();
      } else if (line.starts_with("glyph ")) {
        const std::string size = line.substr(6);
        const gui::FontId font = gui::font_id(gui::Weight::Regular, std::stof(size));
        const ImFontGlyph* h = font.font->FindGlyph('H');
        say(fmt::format("glyph {} {} {}", size, font.exact() ? "baked" : "scaled", h->Y1 - h->Y0));
        if (!font.exact()) {
          window.request_redraw();
        }
      } else if (line == "state") {
        say(state_line(app, recorders));
      } else if (line == "frames") {
        say(fmt::format("frames {}", frames));
      } else if (line == "close") {
        window.close();
      }
    }
  };
  driver.after_frame = [&frames, &answer](gui::App& app, gui::WindowControl& window) {
    ++frames;
    answer(app, window);
  };
  driver.while_hidden = answer;
  // Read once, as the client's own start does.
  auto settings = store::Config::load_file();
  auto launch = entry::launch_values(options, settings.config.window);
  launch.settings = std::move(settings);
  auto ran = gui::run_app_window(launch, std::move(seams), std::move(driver));
  fmt::print(stderr, "Error: {:#}\n", ran.error());
  return 1;
}
