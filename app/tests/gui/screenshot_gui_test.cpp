// The built quorvanet in screenshot mode on one private X server: every screen name
// renders from the sample data and exits, and pixel probes read the pictures back.
// By default one row per screen name and one of each kind of variant, cycling
// through the languages and themes; QN_SCREENSHOT_PROBES=all runs every combination, as
// scripts/screenshots renders them. The pictures stay under the build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gui/shell/frame_layout.hpp"
#include "gui/theme/palette.hpp"
#include "tests/fixtures/api_server.hpp"
#include "tests/fixtures/private_display.hpp"
#include "tests/fixtures/process.hpp"
#include "tests/fixtures/unsanitized_program.hpp"
#include "tests/gui/captured_image.hpp"

namespace quorvanet::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qn::test::ApiServer;
using qn::test::PrivateDisplay;
using qn::test::Process;
using qn::test::ScriptedReply;
using qn::test::TempDir;

// Every name of --screen; new screens draw under the names that exist.
const std::vector<std::string>& screen_names() {
  static const std::vector<std::string> names = {
      "home",      "servers", "account", "devices",   "settings",  "payment",
      "redeem",    "support", "ticket",  "newticket", "route",     "picker",
      "route-all", "bypass",  "login",   "register",  "login-code"};
  return names;
}

constexpr std::string_view tab_names[] = {"home", "servers", "account", "devices", "settings"};

struct Row {
  std::string screen;
  std::string variant;  // "", "connected", "windows", "macos" or "compact"
  std::string lang;
  std::string theme;

  std::string file_name() const {
    return fmt::format("{}{}{}-{}-{}.png", screen, variant.empty() ? "" : "-", variant, lang,
                       theme);
  }
  bool compact() const { return variant == "compact"; }
  bool tab_screen() const {
    return std::ranges::find(tab_names, screen) != std::ranges::end(tab_names);
  }
  int width() const { return compact() ? 420 : 1120; }
  int height() const { return compact() ? 860 : 760; }
  bool signed_out() const {
    return screen == "login" || screen == "register" || screen == "login-code";
  }
  entry::ChromeStyle chrome() const {
    return variant == "windows" ? entry::ChromeStyle::Windows
           : variant == "macos" ? entry::ChromeStyle::Macos
                                : entry::ChromeStyle::Linux;
  }
  std::vector<std::string> args() const {
    std::vector<std::string> out = {"--screen", screen, "--lang", lang, "--theme", theme};
    if (variant == "connected") {
      out.insert(out.end(), {"--state", "connected"});
    } else if (variant == "windows" || variant == "macos") {
      out.insert(out.end(), {"--chrome", variant});
    } else if (compact()) {
      out.insert(out.end(), {"--width", "420", "--height", "860"});
    }
    return out;
  }
  const Palette& palette() const { return theme == "dark" ? dark_palette() : light_palette(); }
};

struct Shape {
  std::string screen;
  std::string variant;
  bool by_default = true;
};

std::vector<Shape> name_shapes() {
  std::vector<Shape> shapes;
  for (const auto& name : screen_names()) {
    shapes.push_back({name, ""});
  }
  return shapes;
}

// One of each kind by default.
std::vector<Shape> variant_shapes() {
  return {{"home", "connected"},
          {"servers", "connected", false},
          {"home", "windows"},
          {"home", "macos"},
          {"home", "compact"},
          {"servers", "compact", false},
          {"account", "compact"},
          {"devices", "compact", false},
          {"settings", "compact", false},
          // Stacked screens reach the window's bottom corners with a sheet or a footer.
          {"picker", "compact"},
          {"bypass", "compact"}};
}

// The rows scripts/screenshots renders of these shapes: with `all` each in both
// languages and themes, else each default shape once, the language and theme
// turning from row to row.
std::vector<Row> rows(const std::vector<Shape>& shapes, bool all) {
  const std::string langs[] = {"en", "ru"};
  const std::string themes[] = {"light", "dark"};
  std::vector<Row> out;
  std::size_t kept = 0;
  for (const auto& shape : shapes) {
    if (!all && !shape.by_default) {
      continue;
    }
    for (std::size_t combo = 0; combo < 4; ++combo) {
      if (all || combo == kept % 4) {
        out.push_back({shape.screen, shape.variant, langs[combo / 2], themes[combo % 2]});
      }
    }
    ++kept;
  }
  return out;
}

bool all_rows() {
  const char* which = std::getenv("QN_SCREENSHOT_PROBES");
  return which != nullptr && std::string_view(which) == "all";
}

bool near(Color a, Color b, int tolerance) {
  auto close = [&](int x, int y) { return std::abs(x - y) <= tolerance; };
  return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b) && close(a.a, b.a);
}

std::string describe(Color c) {
  return fmt::format("{:02X}{:02X}{:02X}{:02X}", c.r, c.g, c.b, c.a);
}

// Checks one point; a failure names the point, both colours and the picture.
void probe(const Image& shot, const fs::path& file, const char* what, int x, int y, Color want,
           int tolerance = 1) {
  const Color got = shot.at(x, y);
  EXPECT_TRUE(near(got, want, tolerance))
      << what << " at (" << x << ", " << y << "): " << describe(got) << ", want " << describe(want)
      << " within " << tolerance << " in " << file.string();
}

// The window's own parts, which every screen shares.
void probe_frame(const Row& row, const Image& shot, const fs::path& file) {
  const Palette& p = row.palette();
  const Color surface = opaque(p.surface);
  for (const int x : {0, row.width() - 1}) {
    for (const int y : {0, row.height() - 1}) {
      probe(shot, file, "transparent corner", x, y, {0, 0, 0, 0}, 0);
    }
  }

  // The corner's anti-aliased edge keeps its colour once alpha is taken out: the
  // surface, or the surface under the faint window outline that lies on the edge.
  // Left premultiplied, the edge would darken towards black.
  const Color outlined = over(p.outline_faint, surface);
  const float radius = window_radius(false, row.chrome());
  int edges = 0;
  for (int y = 0; y < static_cast<int>(radius); ++y) {
    for (int x = 0; x < static_cast<int>(radius); ++x) {
      const Color c = shot.at(x, y);
      if (c.a == 0 || c.a == 255) {
        continue;
      }
      ++edges;
      auto within = [](int v, int a, int b) {
        return v >= std::min(a, b) - 2 && v <= std::max(a, b) + 2;
      };
      EXPECT_TRUE(within(c.r, surface.r, outlined.r) && within(c.g, surface.g, outlined.g) &&
                  within(c.b, surface.b, outlined.b))
          << "corner edge at (" << x << ", " << y << "): " << describe(c) << ", want between "
          << describe(surface) << " and " << describe(outlined) << " in " << file.string();
    }
  }
  EXPECT_GT(edges, 0) << "no anti-aliased corner pixel in " << file.string();

  const int x = row.width() * 3 / 10;  // clear of the title, buttons and circles
  probe(shot, file, "title bar", x, 12, surface, 0);
  probe(shot, file, "title bar divider", x, 37, over(p.divider, surface));

  // The title's glyphs: left-aligned after the logo in the Windows look, centred
  // otherwise. Without its font the box stays the bare surface.
  const int title_left = row.chrome() == entry::ChromeStyle::Windows ? 36 : row.width() / 2 - 40;
  int ink = 0;
  for (int y = 12; y < 27; ++y) {
    for (int tx = title_left; tx < title_left + 80; ++tx) {
      ink += !near(shot.at(tx, y), surface, 40);
    }
  }
  EXPECT_GT(ink, 40) << "title glyphs in " << file.string();

  // The Windows look's logo, 16 x 16 at left + 12 on the bar's centre line: its
  // violet square and white bolt.
  if (row.chrome() == entry::ChromeStyle::Windows) {
    int logo = 0;
    for (int y = 11; y < 27; ++y) {
      for (int lx = 12; lx < 28; ++lx) {
        logo += !near(shot.at(lx, y), surface, 40);
      }
    }
    EXPECT_GT(logo, 16 * 16 * 3 / 4) << "brand icon in " << file.string();
  }
}

// Pixels in a rectangle that are not the surface.
int ink_pixels(const Image& shot, const Rect& r, Color surface) {
  int n = 0;
  for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y) {
    for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) {
      n += !near(shot.at(x, y), surface, 24);
    }
  }
  return n;
}

// Pixels of the accent colour in a rectangle.
int accent_pixels(const Image& shot, const Rect& r, Color accent) {
  int n = 0;
  for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y) {
    for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) {
      n += near(shot.at(x, y), opaque(accent), 24);
    }
  }
  return n;
}

// What tells this screen from the others, where the shell fixes it.
void probe_identity(const Row& row, const Image& shot, const fs::path& file) {
  const Palette& p = row.palette();
  const float w = static_cast<float>(row.width());
  const float h = static_cast<float>(row.height());
  if (row.signed_out()) {
    // The sign-in card floats on the canvas, with no sidebar beside it.
    probe(shot, file, "canvas beside the sign-in card", 40, row.height() / 2, opaque(p.canvas));
    probe(shot, file, "sign-in card", static_cast<int>(w / 2 - 220 + 8), row.height() / 2,
          opaque(p.surface));
  }
  if (row.compact() && row.tab_screen()) {
    // Only the current screen's tab is in the accent colour, its label and its icon;
    // every other tab's icon is drawn too, in the faint text colour.
    // The tab screens' option names are their screen names in lower case.
    std::string tab = row.screen;
    tab[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(tab[0])));
    const auto slots = tab_slot_rects({{0, h - tab_bar_height}, {w, h}});
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const bool current = screen_name(tab_slots()[i].screen) == tab;
      const Rect label{{slots[i].min.x, h - tab_bar_height + 38}, {slots[i].max.x, h - 8}};
      const int accented = accent_pixels(shot, label, p.accent);
      EXPECT_EQ(accented > 10, current)
          << "tab " << i << " has " << accented << " accent pixels in " << file.string();
      const float cx = slots[i].center().x;
      const Rect icon{{cx - 12, h - tab_bar_height + 12}, {cx + 12, h - tab_bar_height + 36}};
      const int icon_accent = accent_pixels(shot, icon, p.accent);
      EXPECT_EQ(icon_accent > 10, current)
          << "tab icon " << i << " has " << icon_accent << " accent pixels in " << file.string();
      EXPECT_GT(ink_pixels(shot, icon, opaque(p.surface)), 20)
          << "tab icon " << i << " in " << file.string();
    }
  }
}

class ScreenshotModeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (auto why = PrivateDisplay::unavailable()) {
      skip_ = *why;
      return;
    }
    auto display = PrivateDisplay::start();
    if (!display) {
      skip_ = fmt::format("Xvfb did not start: {:#}", display.error());
      return;
    }
    display_ = std::move(*display);
  }
  static void TearDownTestSuite() {
    display_.reset();
    skip_.clear();
  }
  void SetUp() override {
    if (!skip_.empty()) {
      GTEST_SKIP() << skip_;
    }
  }

  // `program` (quorvanet unless said) with nothing of the user's: every directory it
  // could write is ours.
  std::vector<std::string> command(const std::vector<std::string>& args,
                                   std::string program = QUORVANET_PROGRAM) const {
    std::vector<std::string> argv = {
        "env", "-i", "PATH=/usr/bin:/bin", "HOME=" + dir("home"),
        "XDG_CONFIG_HOME=" + dir("config"), "XDG_DATA_HOME=" + dir("data"),
        "XDG_CACHE_HOME=" + dir("cache"), "XDG_STATE_HOME=" + dir("state"),
        "XDG_RUNTIME_DIR=" + dir("runtime"), "DISPLAY=" + display_->name(),
        "LIBGL_ALWAYS_SOFTWARE=1",
        // The GL driver's own cache, not the program's.
        "MESA_SHADER_CACHE_DISABLE=true", std::move(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // The rows render many pictures, each in software: they take the build without
  // sanitizers when one is named (CI passes its optimised tree's), which spends a
  // third less, and the sanitized program otherwise. The other tests here start
  // the sanitized one.
  static std::string row_program() {
    return qn::test::named_unsanitized_quorvanet().value_or(QUORVANET_PROGRAM);
  }
  std::string dir(const char* name) const {
    const fs::path path = dirs_.path() / name;
    fs::create_directories(path);
    return path.string();
  }
  // The directories' contents, for the check that nothing was written.
  std::vector<std::string> written() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dirs_.path())) {
      if (!entry.is_directory()) {
        out.push_back(entry.path().string());
      }
    }
    return out;
  }

  // Renders the rows into the build tree's `part` folder and probes each picture.
  void render_and_probe(const char* part, const std::vector<Row>& table) {
    const fs::path out = fs::path(QN_SCREENSHOT_PROBE_DIR) / part;
    fs::remove_all(out);
    fs::create_directories(out);
    // A few at a time: each renders in software on its own.
    constexpr std::size_t at_once = 4;
    for (std::size_t start = 0; start < table.size(); start += at_once) {
      std::vector<std::pair<const Row*, Process>> running;
      for (std::size_t i = start; i < std::min(start + at_once, table.size()); ++i) {
        std::vector<std::string> args = {"--screenshot", (out / table[i].file_name()).string()};
        const auto row_args = table[i].args();
        args.insert(args.end(), row_args.begin(), row_args.end());
        auto spawned = Process::spawn(command(args, row_program()));
        ASSERT_TRUE(spawned) << fmt::format("{:#}", spawned.error());
        running.emplace_back(&table[i], std::move(*spawned));
      }
      for (auto& [row, process] : running) {
        const fs::path file = out / row->file_name();
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(process.wait(60s), 0);
        EXPECT_EQ(process.output(), fmt::format("saved {}\n", file.string()));
        const Image shot = load_png(file);
        ASSERT_EQ(shot.width, row->width());
        ASSERT_EQ(shot.height, row->height());
        probe_frame(*row, shot, file);
        probe_identity(*row, shot, file);
      }
    }
    EXPECT_EQ(written(), std::vector<std::string>{});
  }

  static inline std::string skip_;
  static inline std::unique_ptr<PrivateDisplay> display_;
  TempDir dirs_;
};

TEST_F(ScreenshotModeTest, EveryScreenNameRendersAndExits) {
  render_and_probe("names", rows(name_shapes(), all_rows()));
}

TEST_F(ScreenshotModeTest, EveryVariantRendersAndExits) {
  render_and_probe("variants", rows(variant_shapes(), all_rows()));
}

TEST_F(ScreenshotModeTest, StartAndSaveFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string output;
  };
  const std::string missing = (dirs_.path() / "missing" / "shot.png").string();
  const Case cases[] = {
      // The save's own text, no "Error:" report, and the window closes.
      {"unwritable output",
       {"--screenshot", missing, "--screen", "payment"},
       "screenshot save failed: No such file or directory (os error 2)\n"},
      {"width not a number",
       {"--screenshot", (dirs_.path() / "never.png").string(), "--width", "abc"},
       "Error: invalid float literal\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ran = qn::test::run(command(c.args), 60s);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.output, c.output);
  }
  EXPECT_EQ(written(), std::vector<std::string>{});
}

// Live pictures of the real client, its back end on a scripted service, signing in
// through QUORVANET_TEST_LOGIN.
TEST_F(ScreenshotModeTest, LivePictureAfterTheTestSignIn) {
  auto certs = qn::test::TestCertificates::make();
  ASSERT_TRUE(certs);
  auto api = ApiServer::start(**certs);
  ASSERT_TRUE(api);
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool signed_in;
  };
  const Case cases[] = {
      {"accepted", ScriptedReply::ok(R"({"token":"tok-1","user":{"id":7}})"), true},
      {"refused", ScriptedReply::text(401, R"({"ok":false,"error":"Wrong password"})"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (*api)->script("/v1/auth/login", {c.reply});
    const fs::path file = dirs_.path() / fmt::format("live-{}.png", c.name);
    auto argv =
        command({"--api-base", (*api)->base_url(), "--ca-file", (*certs)->ca_file().string(),
                 "--screenshot", file.string(), "--live", "--screen", "payment"},
                QN_GUI_RUN);
    argv.insert(argv.begin() + 2, {"QUORVANET_MOCK=1", "QUORVANET_TEST_LOGIN=me@x.example:pw:1"});
    const auto ran = qn::test::run(argv, 60s);
    EXPECT_EQ(ran.status, 0);
    // The back end logs to standard error here; the line stands on its own.
    EXPECT_NE(("\n" + ran.output).find(fmt::format("\nsaved {}\n", file.string())),
              std::string::npos)
        << ran.output;

    const auto requests = (*api)->requests();
    const auto login = std::ranges::find(requests, std::string("/api/v1/auth/login"),
                                         &qn::test::RecordedRequest::target);
    ASSERT_NE(login, requests.end());
    EXPECT_NE(login->body.find(R"("email": "me@x.example")"), std::string::npos) << login->body;
    EXPECT_NE(login->body.find(R"("password": "pw:1")"), std::string::npos) << login->body;

    // Home's sidebar (the screen name does not count when live), or the canvas beside
    // the sign-in card once the refusal has cleared the busy flag.
    const Image shot = load_png(file);
    ASSERT_EQ(shot.width, 1120);
    const Palette& p = light_palette();
    probe(shot, file, "sidebar or canvas", 40, 380,
          opaque(c.signed_in ? p.sidebar_fill : p.canvas));
    fs::remove(file);
  }
  // The back end keeps its cache files, but the settings were never saved.
  EXPECT_TRUE(fs::is_empty(dir("config")));
  EXPECT_TRUE(fs::is_empty(dir("home")));
}

}  // namespace
}  // namespace quorvanet::gui
