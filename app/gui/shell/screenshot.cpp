// Screenshot mode: the sample state and the named screen, the frame counting and
// capture, and the test sign-in.

#include "gui/shell/screenshot.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.hpp"
#include "fixtures/sample_language.hpp"
#include "fixtures/sample_records.hpp"
#include "fixtures/sample_server.hpp"
#include "gui/shell/app.hpp"

namespace quorvanet::gui {

namespace {

// 24 minutes and 18 seconds.
constexpr auto sample_uptime = std::chrono::seconds(1458);
constexpr std::uint64_t sample_rate_down = 7'875'000;
constexpr std::uint64_t sample_rate_up = 1'825'000;

// The names that only pick a screen.
std::optional<Screen> plain_screen(std::string_view name) {
  // Names match exactly, case included. Those that also need other state changed are handled in
  // show_named_screen.
  const std::pair<std::string_view, Screen> screens[] = {
      {"servers", screen::Servers{}},     {"account", screen::Account{}},
      {"payment", screen::Payment{}},     {"redeem", screen::Redeem{}},
      {"devices", screen::Devices{}},     {"support", screen::Support{}},
      {"bypass", screen::Bypass{}},       {"settings", screen::Settings{}},
      {"newticket", screen::NewTicket{}}, {"route", screen::Route{}},
  };
  for (const auto& [screen_name, screen] : screens) {
    if (name == screen_name) {
      return screen;
    }
  }
  return std::nullopt;
}

// Anything but a JSON object gives an empty map.
std::map<std::string, std::optional<std::uint32_t>> latency_map(const qn::json::Value& object) {
  std::map<std::string, std::optional<std::uint32_t>> latencies;
  if (const auto* members = object.get<qn::json::Object>()) {
    for (const auto& [code, ms] : *members) {
      const auto* value = ms.get<std::uint64_t>();
      // A value that is not an unsigned integer, such as null, keeps its country code with no
      // latency, so the entry is still there to look up.
      latencies[code] = value ? std::optional(static_cast<std::uint32_t>(*value)) : std::nullopt;
    }
  }
  return latencies;
}

}  // namespace

CaptureStep capture_step(std::uint64_t frame_count, bool requested, bool live, bool signing_in) {
  CaptureStep step;
  // The test is "at least" rather than "equal" because a live sign-in may end late: if it ends at
  // frame 75, the request comes then and not at 30. Passing requested as true afterwards keeps it
  // to one request.
  step.request = !requested && (live ? !signing_in && frame_count >= live_capture_frame
                                     : frame_count >= sample_capture_frame);
  // Does not depend on requested, so a capture that was asked for but never answered also ends.
  // Frame 400 still waits; 401 gives up.
  step.timed_out = frame_count > capture_frame_limit;
  return step;
}

std::optional<qn::backend::command::SignIn> test_login(const qn::Environment& env) {
  const auto value = env.get("QUORVANET_TEST_LOGIN");
  if (!value || !qn::is_valid_utf8(*value)) {
    return std::nullopt;
  }
  const auto colon = value->find(':');
  if (colon == std::string::npos) {
    return std::nullopt;
  }
  return qn::backend::command::SignIn{value->substr(0, colon), value->substr(colon + 1), false};
}

// The language is applied first, while the records are still whole; after that their parts are
// moved out one by one, so each can be read only before its move.
void App::fill_sample_state(std::string_view screen_name) {
  auto records = fixtures::sample_records();
  fixtures::apply_sample_language(records, lang);
  countries = std::move(records.countries.countries);
  default_country = std::move(records.countries.default_country);
  latencies = latency_map(records.latencies);
  user = std::move(records.user);
  status = std::move(records.status);
  payment.plans = loadable::Loaded<std::vector<qn::api::Plan>>{std::move(records.plans.plans)};
  support.tickets =
      loadable::Loaded<std::vector<qn::api::SupportTicket>>{std::move(records.tickets.tickets)};
  support.ticket_detail =
      loadable::Loaded<qn::api::TicketDetailResponse>{std::move(records.ticket_detail)};
  referral = std::move(records.referral);
  devices.devices = loadable::Loaded<qn::api::DevicesResponse>{std::move(records.devices)};
  usage = records.usage;

  config.token = "sample";  // never sent: there is no back end
  // Reads the member filled above, since the record's own default country has been moved from.
  config.selected_country = default_country;
  config.recent_countries = {"DE", "NL", "US", "FI", "GB", "JP"};
  config.home_country = "RU";
  config.custom_domains = {"intranet.example", "printer.home.example", "bank.example"};
  config.custom_cidrs = {"10.0.0.0/8", "192.168.0.0/16"};
  config.adblock = true;
  if (state_connected) {
    // The start time is set back by the sample uptime, so the connection looks as if it had been
    // running that long.
    connection =
        connection::Connected{config.selected_country.value_or(""),
                              std::string(fixtures::sample_server_address), now() - sample_uptime};
    rate_down = sample_rate_down;
    rate_up = sample_rate_up;
  }
  // Comes last because it reads the ticket detail stored above and may override the token and the
  // bypass setting.
  show_named_screen(screen_name);
}

void App::show_named_screen(std::string_view name) {
  if (auto plain = plain_screen(name)) {
    screen = std::move(*plain);
  } else if (name == "ticket") {
    const auto* detail = loaded_value(support.ticket_detail);
    // Without a loaded detail the slug is empty.
    screen = screen::Ticket{detail ? detail->ticket.slug : ""};
  } else if (name == "picker") {
    screen = screen::Route{};
    picker_query = "";
  } else if (name == "route-all") {
    screen = screen::Route{};
    config.bypass_enabled = false;
  } else if (name == "login" || name == "register" || name == "login-code") {
    // The three names share Home without a token and differ in two flags; for "login" both become
    // false, which clears an earlier choice.
    screen = screen::Home{};
    config.token.reset();
    login.register_mode = name == "register";
    login.code_mode = name == "login-code";
  } else {
    // An unknown name shows Home rather than failing.
    screen = screen::Home{};
  }
}

void App::sign_in_for_test() {
  auto sign_in = test_login(environment());
  if (!sign_in) {
    return;
  }
  login.email = sign_in->email;
  login.password = sign_in->password;
  // Set before sending, because screenshot_frame passes this flag to capture_step, which holds a
  // live capture back while it is true.
  login.busy = true;
  send(std::move(*sign_in));
}

void App::screenshot_frame(WindowControl& window) {
  ++frame_count;
  // Asks for the next frame each time, so the count keeps rising without user input; an idle
  // window might otherwise reach neither the capture frame nor the limit.
  window.request_redraw();
  const CaptureStep step = capture_step(frame_count, screenshot_requested, live, login.busy);
  if (step.request) {
    // Set before the capture starts, so later frames do not ask again while the image is being
    // written.
    screenshot_requested = true;
    const std::string path = screenshot->output;
    // The callback may outlast this call: path is copied into it, while the App and the window
    // must still exist when it runs.
    window.capture(path, [this, &window, path](const qn::Result<void>& written) {
      if (written) {
        fmt::print(stdout, "saved {}\n", path);
        std::fflush(stdout);
      } else {
        fmt::print(stderr, "screenshot save failed: {}\n", written.error().root_text());
        exit_status = 1;
      }
      window.close();
    });
  }
  if (step.timed_out) {
    fmt::print(stderr, "screenshot timed out\n");
    // Status 2 tells a timeout from a failed write, which sets 1.
    exit_status = 2;
    window.close();
  }
}

}  // namespace quorvanet::gui
