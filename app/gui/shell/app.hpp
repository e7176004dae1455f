#pragma once

// The one application object of the desktop client. It lives on the GUI thread and
// nothing else touches it: screens read and change its fields, post commands to the
// back end with `send`, and the back end's events come back into it each frame.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records/account.hpp"
#include "api/records/billing.hpp"
#include "api/records/catalogue.hpp"
#include "api/records/devices.hpp"
#include "api/records/routing.hpp"
#include "api/records/support.hpp"
#include "api/xdg_opener.hpp"
#include "backend/backend_thread.hpp"
#include "backend/messages.hpp"
#include "backend/options.hpp"
#include "base/clock.hpp"
#include "base/environment.hpp"
#include "base/random.hpp"
#include "entry/client.hpp"
#include "gui/platform/window_control.hpp"
#include "gui/shell/app_types.hpp"
#include "gui/shell/browser_worker.hpp"
#include "store/config.hpp"
#include "tray/tray.hpp"

namespace quorvanet::gui {

using entry::ChromeStyle;
using entry::Lang;

struct LoginForm {
  std::string email;
  std::string password;
  std::string confirm_password;
  std::string code;
  std::optional<std::string> error;
  bool register_mode = false;
  bool code_mode = false;
  bool busy = false;
  bool google_waiting = false;
};

struct PaymentView {
  Loadable<std::vector<qn::api::Plan>> plans;
  std::optional<std::string> selected_plan;
  std::optional<std::string> selected_method;
  std::optional<std::string> pending_method;  // a checkout is in flight
  std::optional<std::string> checkout_link;
  std::optional<std::string> payment_error;
  bool payment_needs_google = false;
};

struct RedeemForm {
  std::string redeem_code;
  std::optional<std::string> redeem_error;
  bool redeem_submitting = false;
};

struct DevicesView {
  Loadable<qn::api::DevicesResponse> devices;
  std::optional<PairingCode> pairing_code;
  std::optional<std::string> subscription_link;
  bool code_requested = false;
  bool link_requested = false;
  std::optional<std::int64_t> confirm_remove;  // device id
};

struct SupportView {
  Loadable<std::vector<qn::api::SupportTicket>> tickets;
  Loadable<qn::api::TicketDetailResponse> ticket_detail;
};

struct NewTicketForm {
  std::string category = "connection";
  std::string subject;
  std::string message;
  std::optional<std::string> error;
  bool submitting = false;
};

struct TicketReplyForm {
  std::string reply_text;
  bool reply_sending = false;
};

struct CustomRulesForm {
  std::string domain_input;
  std::string cidr_input;
  bool domain_invalid = false;
  bool cidr_invalid = false;
};

struct ServiceView {
  bool service_installed = false;
  bool service_busy = false;
  std::optional<bool> service_action;  // the user asked to install (true) or remove
};

// start_backend's parameters, for a test to hand in a back end of its own.
using BackendStarter = std::function<qn::backend::BackendHandle(
    qn::backend::Redraw redraw, std::optional<std::string> token, std::string language,
    std::optional<std::string> device_id, qn::backend::BackendOptions options)>;

// spawn_tray's parameters, for a test to start the tray on a bus of its own.
using TrayStarter = std::function<std::optional<tray::TrayHandle>(tray::TrayOptions options,
                                                                  const tray::TrayState& first)>;

// What the start-up reads besides the launch values; the defaults are a real run's.
struct AppSeams {
  std::shared_ptr<const qn::MonotonicClock> clock = std::make_shared<qn::SteadyClock>();
  std::shared_ptr<qn::RandomSource> random = std::make_shared<qn::OsRandom>();
  // Where config.toml and the locale are looked up; handed on to the back end.
  std::shared_ptr<const qn::Environment> environment{std::shared_ptr<void>(),
                                                     &qn::process_environment()};
  BackendStarter start_backend = qn::backend::start_backend;
  qn::backend::BackendOptions backend_options;
  TrayStarter start_tray = tray::spawn_tray;
  // What App::open_url hands its pages to; it may block.
  std::shared_ptr<qn::api::BrowserOpener> browser = std::make_shared<qn::api::XdgOpener>();
};

class App {
 public:
  // The start-up before the first frame: settings, language, device id, the back
  // end and its first commands. `redraw` may be called from any thread.
  static App create(const entry::LaunchValues& launch, qn::backend::Redraw redraw,
                    AppSeams seams = {});

  App(App&&) noexcept = default;
  App& operator=(App&&) noexcept = default;

  // Account.
  store::Config config;
  std::optional<qn::api::User> user;
  std::optional<qn::api::UserStatus> status;
  std::optional<qn::api::AppUpdate> update;
  std::optional<qn::api::ReferralInfo> referral;
  bool connect_when_premium = false;

  // Countries, latencies and routing.
  std::vector<qn::api::Country> countries;
  std::optional<std::string> default_country;
  std::map<std::string, std::optional<std::uint32_t>> latencies;  // none: tested, no answer
  std::optional<Instant> last_ping;
  bool ping_running = false;
  std::string region_filter = "all";
  std::optional<std::string> picker_query;  // present: the home-country picker is open
  std::optional<std::string> routing_list_slug;
  std::vector<qn::api::RoutingRule> routing_rules;

  // Connection and traffic.
  ConnectionState connection;
  qn::api::Usage usage;
  std::uint64_t rate_down = 0;
  std::uint64_t rate_up = 0;

  // Navigation and messages.
  Screen screen;
  std::vector<Toast> toasts;  // oldest first

  // Screen state.
  LoginForm login;
  PaymentView payment;
  RedeemForm redeem;
  DevicesView devices;
  SupportView support;
  NewTicketForm new_ticket;
  TicketReplyForm ticket_reply;
  CustomRulesForm custom_rules;
  ServiceView service;

  // Screen scaffold: heights measured in one frame for the next, by hashed key.
  std::map<std::uint32_t, float> remembered_heights;

  // Process and window.
  Lang lang = Lang::En;
  ChromeStyle chrome = ChromeStyle::Linux;
  // Both channels to the back end; none in screenshot mode, set once at start.
  std::optional<qn::backend::BackendHandle> backend;
  bool tray_started = false;
  std::optional<tray::TrayHandle> tray;  // none until started, and when starting failed
  std::optional<entry::ScreenshotJob> screenshot;
  bool state_connected = false;  // --state connected, for the sample state
  bool live = false;             // --live: a screenshot of the real client
  std::uint64_t frame_count = 0;
  bool screenshot_requested = false;
  Instant last_size_check;
  // What the process ends with once the window closes.
  int exit_status = 0;

  // Hands the command to the back end; dropped without one. Never blocks.
  void send(qn::backend::BackendCommand command) const;
  // Saves the settings, except in screenshot mode. The first save over a
  // config.toml that did not read keeps that file aside first.
  void save_config();

  bool is_premium() const;
  // The country to connect to: the selected one while the list allows it, else
  // the service's default, else the list's first.
  std::optional<std::string> current_country() const;
  std::optional<std::string> time_left() const;
  // Starts the free trial when the plans offer one, else opens the Payment screen.
  void start_trial();
  // Runs the new screen's on-enter loads, then makes it current.
  void open_screen(Screen next);

  // Connection control (the connect button, the tray, the server lists).
  // Connects when disconnected, else disconnects; refused without a subscription.
  void toggle_connection();
  // Makes the code the selected country, shows Home, and reconnects when connected
  // or connecting to another one.
  void select_country(std::string code);
  // Whether a connect may start: no back end, no account loaded yet, or premium.
  bool connect_allowed() const;
  // The routing of a Connect or UpdateRouting: the settings and the routing list
  // held now.
  qn::engine::RoutingSpec routing_spec() const;

  // The frame's logic step: back-end events, then the tray; raises the window when
  // a browser sign-in finished meanwhile.
  void logic(WindowControl& window);
  // The frame's drawing step, in ImGui's current frame.
  void ui(WindowControl& window);
  // Applies every queued back-end event, in arrival order.
  void handle_backend_events();
  // Queues the text as a toast created now; a fourth drops the oldest.
  void toast(std::string_view text);
  void push_toast(std::string text);
  // The local sign-out: the account state goes, the settings' e-mail, countries,
  // routing and usage stay; the back end is told last.
  void sign_out();
  // Starts an automatic latency test when none runs and the last is over an hour old.
  void ping_if_stale();

  // Devices, Payment, Redeem, Support and Ticket screens: what their clicks do,
  // applied after the screen is drawn.
  void ask_remove_device(std::int64_t id);  // moves any pending confirmation here
  void cancel_device_removal();
  void confirm_device_removal(std::int64_t id);
  void reload_devices();
  void request_pair_code();  // once until the answer
  void request_happ_link();
  // Plan and method clicks, and checkouts, change nothing while one is in flight.
  void choose_plan(std::string slug);
  void choose_payment_method(std::string id);
  // The method "web" pays on the service's site.
  void start_checkout(std::string plan_slug, std::string method_id);
  void cancel_payment_wait();
  void leave_payment();  // the back button: stops any wait, then Home
  void reopen_payment_page();
  void submit_redeem_code();
  void submit_ticket();
  void send_reply();  // to the loaded ticket
  // Saves the window's size, rounded, at most every 2 s and never while maximized.
  void check_window_size(bool maximized, float width, float height);
  // The exit hook: disconnects first while connecting or connected, and gives the
  // command 150 ms to reach the back end.
  void on_exit();
  void disconnect_and_wait();

  // Home-country picker, route, account, settings and bypass screens: what their
  // clicks do, after the drawing.
  enum class LanguageChoice { System, English, Russian };
  enum class RuleKind { Domains, Networks };
  // Saves the settings, then pushes the routing to the tunnel while connected.
  void save_routing_change();
  // Stores the home country and closes the picker; a changed one asks for its list.
  void pick_home_country(const std::string& code);
  // A click on a route card (split or all traffic), or on the split card's
  // home-country row, which also opens the picker.
  void choose_routing_mode(bool split, bool home_row);
  void toggle_adblock();
  // Installs the tunnel service when absent, else removes it; ignored while busy.
  void press_service_row();
  void set_language(LanguageChoice choice);
  // Adds the kind's typed text as a rule, or marks it invalid.
  void add_custom_rule(RuleKind kind);
  void remove_custom_rule(RuleKind kind, std::size_t index);
  // Shows a web page in the browser off the GUI thread; anything but a plain
  // http(s) address is dropped. Failures are not reported.
  void open_url(const std::string& url);

  // Servers screen.
  // The Test button: a new latency test, asked for by the user; nothing while one runs.
  void test_latencies();

  // Screenshot mode.
  // The built-in records and settings in place of the service's, then the screen
  // that `screen_name` (of --screen) names.
  void fill_sample_state(std::string_view screen_name);
  void show_named_screen(std::string_view name);
  // Signs in as QUORVANET_TEST_LOGIN says, when it holds "e-mail:password".
  void sign_in_for_test();
  // Counts the frame, asks for the window's image once it is due, and closes the
  // window when it is written or the wait is over.
  void screenshot_frame(WindowControl& window);

  // Tray: started on the first frame outside screenshot mode, then handed each
  // changed state; carries out what its menu sent.
  void tray_tick(WindowControl& window);

  Instant now() const { return clock_->now(); }
  const qn::Environment& environment() const { return *environment_; }
  qn::RandomSource& random() const { return *random_; }

 private:
  App(std::shared_ptr<const qn::MonotonicClock> clock, std::shared_ptr<qn::RandomSource> random,
      std::shared_ptr<const qn::Environment> environment);

  std::shared_ptr<const qn::MonotonicClock> clock_;
  std::shared_ptr<qn::RandomSource> random_;
  std::shared_ptr<const qn::Environment> environment_;
  std::function<std::optional<tray::TrayHandle>(const tray::TrayState& first)> start_tray_;
  std::unique_ptr<BrowserWorker> browser_worker_;  // none only in a moved-from App
  bool config_unread_ = false;  // config.toml did not read and is not kept aside yet
};

// The first payment method "trial" of the plans, with its plan's slug.
std::optional<std::pair<std::string, qn::api::PaymentMethod>> find_trial_offer(
    const std::vector<qn::api::Plan>& plans);

// The language code the back end and the tables use: "en" or "ru".
std::string_view language_code(Lang lang);

}  // namespace quorvanet::gui
