/*
 * Defines the values that pass between the shell and the back end: commands go in as
 * BackendCommand, and events come out as BackendEvent. Two smaller variants travel inside events,
 * ConnectionUpdate in ConnectionState and ToastKind in Notice. Order within a variant matters,
 * because an alternative's position is its code: inserting one in the middle shifts those after
 * it, while adding at the end leaves existing codes alone. The structs define equality, even the
 * empty ones, because comparing two variants needs it from each alternative.
 */
#pragma once

// The two message types between the client shell and the back end, and the notice
// kinds. Each is a variant whose index is its variant code; a message owns its
// payload and refers to no shared state.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/records/account.hpp"
#include "api/records/billing.hpp"
#include "api/records/catalogue.hpp"
#include "api/records/client_cache.hpp"
#include "api/records/devices.hpp"
#include "api/records/routing.hpp"
#include "api/records/support.hpp"
#include "api/web_signin/callback.hpp"
#include "engine/start_params.hpp"

namespace qn::backend {

// A record, or the error text that a task reports instead.
template <class T>
using Outcome = std::expected<T, std::string>;

namespace command {

// As the first alternative this is what a default-built BackendCommand holds, and with no token it
// means clearing. An empty string is still a present token to this type, so use none to clear.
struct SetToken {
  std::optional<std::string> token;  // none clears it
  friend bool operator==(const SetToken&, const SetToken&) = default;
};
struct SetLanguage {
  std::string code;  // "en" or "ru"
  friend bool operator==(const SetLanguage&, const SetLanguage&) = default;
};
// With register_account left at its default the same two fields mean a sign-in to an existing
// account.
struct SignIn {
  std::string email;
  std::string password;
  bool register_account = false;  // create an account instead of signing in
  friend bool operator==(const SignIn&, const SignIn&) = default;
};
struct SignInWithCode {
  std::string code;
  friend bool operator==(const SignInWithCode&, const SignInWithCode&) = default;
};
// The page texts travel with the command, so whoever serves the page needs no translation table of
// its own.
struct SignInWithBrowser {
  api::web_signin::SignInPageTexts texts;  // already translated by the GUI
  friend bool operator==(const SignInWithBrowser&, const SignInWithBrowser&) = default;
};
// It carries no identifier, so it cannot say which browser sign-in is meant.
struct CancelBrowserSignIn {
  friend bool operator==(const CancelBrowserSignIn&, const CancelBrowserSignIn&) = default;
};
struct RefreshAccount {
  friend bool operator==(const RefreshAccount&, const RefreshAccount&) = default;
};
struct RefreshCountries {
  friend bool operator==(const RefreshCountries&, const RefreshCountries&) = default;
};
// The flag has the meaning of the `manual` argument of protected_ping: without it, a list failure
// caused by lack of network brings no PingFailed notice.
struct PingServers {
  bool manual = false;  // the user asked: a failed list load is reported even when offline
  friend bool operator==(const PingServers&, const PingServers&) = default;
};
// The order of countries is meaningful, so two commands with the same countries in a different
// order are unequal. The type neither removes duplicates nor rules out an empty list.
struct Connect {
  std::vector<std::string> countries;  // in the order to try
  engine::RoutingSpec routing;
  friend bool operator==(const Connect&, const Connect&) = default;
};
struct Disconnect {
  friend bool operator==(const Disconnect&, const Disconnect&) = default;
};
// Carries a whole RoutingSpec, the type that Connect also holds and that
// VpnController::update_routing takes, and not a list of changes.
struct UpdateRouting {
  engine::RoutingSpec routing;
  friend bool operator==(const UpdateRouting&, const UpdateRouting&) = default;
};
struct LoadPlans {
  std::string country;  // may be empty
  friend bool operator==(const LoadPlans&, const LoadPlans&) = default;
};
// Three neighbouring strings: swapping two of them in a positional initialiser still compiles, so
// keep to the declared order or name the fields.
struct Checkout {
  std::string plan_slug;
  std::string payment_method;
  std::string country;
  friend bool operator==(const Checkout&, const Checkout&) = default;
};
struct PayOnWebsite {
  friend bool operator==(const PayOnWebsite&, const PayOnWebsite&) = default;
};
struct CancelPaymentWait {
  friend bool operator==(const CancelPaymentWait&, const CancelPaymentWait&) = default;
};
struct RedeemCode {
  std::string code;  // as typed
  friend bool operator==(const RedeemCode&, const RedeemCode&) = default;
};
struct LoadTickets {
  friend bool operator==(const LoadTickets&, const LoadTickets&) = default;
};
struct OpenTicket {
  std::string slug;
  friend bool operator==(const OpenTicket&, const OpenTicket&) = default;
};
// Also three plain strings in a fixed order; the outcome comes back as TicketCreated, which does
// not repeat them.
struct CreateTicket {
  std::string subject;
  std::string category;
  std::string message;
  friend bool operator==(const CreateTicket&, const CreateTicket&) = default;
};
// The slug names the ticket and returns in TicketReplied, where it ties the answer to this
// command.
struct ReplyTicket {
  std::string slug;
  std::string message;
  friend bool operator==(const ReplyTicket&, const ReplyTicket&) = default;
};
struct LoadReferrals {
  friend bool operator==(const LoadReferrals&, const LoadReferrals&) = default;
};
struct LoadDevices {
  friend bool operator==(const LoadDevices&, const LoadDevices&) = default;
};
// The id is a signed 64-bit number, and a default-built command holds 0 until the sender fills it
// in.
struct RemoveDevice {
  std::int64_t id = 0;
  friend bool operator==(const RemoveDevice&, const RemoveDevice&) = default;
};
struct GetPairCode {
  friend bool operator==(const GetPairCode&, const GetPairCode&) = default;
};
struct GetHappLink {
  friend bool operator==(const GetHappLink&, const GetHappLink&) = default;
};
// Equality compares the slug as it stands, so before the command loop lowers it "RU" and "ru" make
// two different commands. Without force, freshness is a matter of routing_list_stale, whose limit
// is seven days.
struct RefreshRoutingList {
  std::string slug;    // lowered to ASCII lower case by the command loop
  bool force = false;  // refresh even when the cached list is fresh
  friend bool operator==(const RefreshRoutingList&, const RefreshRoutingList&) = default;
};
struct CheckUpdate {
  friend bool operator==(const CheckUpdate&, const CheckUpdate&) = default;
};
// A default-built command asks for removal, so a sender that wants an installation has to set the
// flag.
struct ManageService {
  bool install = false;  // false removes the service
  friend bool operator==(const ManageService&, const ManageService&) = default;
};

}  // namespace command

using BackendCommand =
    std::variant<command::SetToken, command::SetLanguage, command::SignIn, command::SignInWithCode,
                 command::SignInWithBrowser, command::CancelBrowserSignIn, command::RefreshAccount,
                 command::RefreshCountries, command::PingServers, command::Connect,
                 command::Disconnect, command::UpdateRouting, command::LoadPlans, command::Checkout,
                 command::PayOnWebsite, command::CancelPaymentWait, command::RedeemCode,
                 command::LoadTickets, command::OpenTicket, command::CreateTicket,
                 command::ReplyTicket, command::LoadReferrals, command::LoadDevices,
                 command::RemoveDevice, command::GetPairCode, command::GetHappLink,
                 command::RefreshRoutingList, command::CheckUpdate, command::ManageService>;

namespace connection {

// First in ConnectionUpdate, so a default-built ConnectionState event reports a disconnected
// state.
struct Disconnected {
  friend bool operator==(const Disconnected&, const Disconnected&) = default;
};
struct Connecting {
  friend bool operator==(const Connecting&, const Connecting&) = default;
};
// Of the three states this is the one with a payload; Connecting does not tell which country is
// being tried.
struct Connected {
  std::string country;  // country code
  std::string server;   // the server's display text
  friend bool operator==(const Connected&, const Connected&) = default;
};

}  // namespace connection

using ConnectionUpdate =
    std::variant<connection::Disconnected, connection::Connecting, connection::Connected>;

namespace toast {

// First in ToastKind, so a default-built Notice is this kind and not an empty one.
struct TryingNext {
  friend bool operator==(const TryingNext&, const TryingNext&) = default;
};
// Both fields are strings, so the order from, then to, must be kept when filling them by position.
struct CountryFailover {
  std::string from;
  std::string to;
  friend bool operator==(const CountryFailover&, const CountryFailover&) = default;
};
struct ConnectedViaFallback {
  std::string requested;
  std::string actual;
  friend bool operator==(const ConnectedViaFallback&, const ConnectedViaFallback&) = default;
};
struct AllFailed {
  friend bool operator==(const AllFailed&, const AllFailed&) = default;
};
// The text is extra detail: translation_key looks at the kind alone, and the shell has to join the
// two itself.
struct ConnectFailed {
  std::string text;
  friend bool operator==(const ConnectFailed&, const ConnectFailed&) = default;
};
struct AdminDenied {
  friend bool operator==(const AdminDenied&, const AdminDenied&) = default;
};
struct PingFailed {
  friend bool operator==(const PingFailed&, const PingFailed&) = default;
};
struct PaymentSuccess {
  friend bool operator==(const PaymentSuccess&, const PaymentSuccess&) = default;
};
struct PaymentTimeout {
  friend bool operator==(const PaymentTimeout&, const PaymentTimeout&) = default;
};
struct TrialStarted {
  friend bool operator==(const TrialStarted&, const TrialStarted&) = default;
};
struct RedeemSuccess {
  friend bool operator==(const RedeemSuccess&, const RedeemSuccess&) = default;
};
// Its key is "devices_removed", which does not follow the struct's name; search for the key and
// not for the name when changing the text.
struct DeviceRemoved {
  friend bool operator==(const DeviceRemoved&, const DeviceRemoved&) = default;
};
struct OtherVpn {
  std::string text;  // the other interface's identification
  friend bool operator==(const OtherVpn&, const OtherVpn&) = default;
};
struct SessionExpired {
  friend bool operator==(const SessionExpired&, const SessionExpired&) = default;
};
// Differs from GoogleError in that its key is fixed, "google_failed", whatever the text says.
struct GoogleFailed {
  std::string text;
  friend bool operator==(const GoogleFailed&, const GoogleFailed&) = default;
};
// The code selects the key: "conflict" gives "google_err_conflict", and a code not known to the
// client gives "google_err_generic", so new codes need no change here to be shown.
struct GoogleError {
  std::string code;  // as the service sent it
  friend bool operator==(const GoogleError&, const GoogleError&) = default;
};
// The one kind without a key; whoever sends it must supply wording that is ready to show.
struct Text {
  std::string text;  // shown unchanged
  friend bool operator==(const Text&, const Text&) = default;
};

}  // namespace toast

using ToastKind =
    std::variant<toast::TryingNext, toast::CountryFailover, toast::ConnectedViaFallback,
                 toast::AllFailed, toast::ConnectFailed, toast::AdminDenied, toast::PingFailed,
                 toast::PaymentSuccess, toast::PaymentTimeout, toast::TrialStarted,
                 toast::RedeemSuccess, toast::DeviceRemoved, toast::OtherVpn, toast::SessionExpired,
                 toast::GoogleFailed, toast::GoogleError, toast::Text>;

// The translation key of the notice's text; none for Text, which is shown as it is.
std::optional<std::string_view> translation_key(const ToastKind& kind);

namespace event {

// The email may be absent, so a receiver must check it before use. Being first, this is also what
// a default-built BackendEvent holds, with an empty token.
struct SignedIn {
  std::string token;
  std::optional<std::string> email;
  friend bool operator==(const SignedIn&, const SignedIn&) = default;
};
struct SignInFailed {
  std::string text;
  friend bool operator==(const SignInFailed&, const SignInFailed&) = default;
};
struct SignInBusy {
  bool busy = false;
  friend bool operator==(const SignInBusy&, const SignInBusy&) = default;
};
struct SignedOut {
  friend bool operator==(const SignedOut&, const SignedOut&) = default;
};
// The record is not wrapped in Outcome, so this event cannot report a failed load; the same holds
// for UserStatus, Countries, Referrals, RoutingList and UpdateInfo.
struct Profile {
  api::User user;
  friend bool operator==(const Profile&, const Profile&) = default;
};
// Inside this struct the bare name means the struct itself, so the field's type needs its api::
// prefix.
struct UserStatus {
  api::UserStatus status;
  friend bool operator==(const UserStatus&, const UserStatus&) = default;
};
struct Countries {
  api::CountryListResponse list;
  friend bool operator==(const Countries&, const Countries&) = default;
};
// Sent in pairs around a measurement, true first and false after the results or the notice, so a
// busy display can follow it directly.
struct PingBusy {
  bool busy = false;
  friend bool operator==(const PingBusy&, const PingBusy&) = default;
};
// Same type as Latencies. Three cases differ: a number, 0 included, is an answer; an empty value
// is a server that gave none; a missing country has no entry at all.
struct PingResults {
  // Country code to the latency in ms of its measured server; none: no answer.
  std::map<std::string, std::optional<std::uint32_t>> latencies;
  friend bool operator==(const PingResults&, const PingResults&) = default;
};
struct ConnectionState {
  ConnectionUpdate update;
  friend bool operator==(const ConnectionState&, const ConnectionState&) = default;
};
struct CountryChanged {
  std::string country;
  friend bool operator==(const CountryChanged&, const CountryChanged&) = default;
};
// The session counters are running totals and the last two are momentary rates. In the mock
// controller's stats, the values with the same names are bytes per second, not bits.
struct UsageTotals {
  api::Usage usage;
  std::uint64_t session_rx_bytes = 0;
  std::uint64_t session_tx_bytes = 0;
  std::uint64_t rx_bps = 0;  // 0 outside a stats report
  std::uint64_t tx_bps = 0;
  friend bool operator==(const UsageTotals&, const UsageTotals&) = default;
};
struct Notice {
  ToastKind kind;
  friend bool operator==(const Notice&, const Notice&) = default;
};
// An empty vector is a success with no plans, while a failure is the error text; test the Outcome
// before reading it, because a default-built one counts as success.
struct Plans {
  Outcome<std::vector<api::Plan>> plans;
  friend bool operator==(const Plans&, const Plans&) = default;
};
// The optional doubles as the busy flag, so a present but empty string still means that a call is
// running.
struct CheckoutBusy {
  std::optional<std::string> payment_method;  // none: the checkout call is over
  friend bool operator==(const CheckoutBusy&, const CheckoutBusy&) = default;
};
struct CheckoutFailed {
  std::string message;
  bool forbidden = false;  // the error was HTTP 403
  friend bool operator==(const CheckoutFailed&, const CheckoutFailed&) = default;
};
// Works like CheckoutBusy: the presence of the address, not its content, says whether the wait
// goes on.
struct PaymentWait {
  std::optional<std::string> url;  // none: no wait any more
  friend bool operator==(const PaymentWait&, const PaymentWait&) = default;
};
struct PaymentCompleted {
  friend bool operator==(const PaymentCompleted&, const PaymentCompleted&) = default;
};
// Reversed from the usual reading of an optional: a present value is the failure.
struct RedeemResult {
  std::optional<std::string> error;  // none: the code was accepted
  friend bool operator==(const RedeemResult&, const RedeemResult&) = default;
};
struct Tickets {
  Outcome<std::vector<api::SupportTicket>> tickets;
  friend bool operator==(const Tickets&, const Tickets&) = default;
};
// The slug stands outside the Outcome so that a failure, which holds just a text, can still be
// matched to its ticket.
struct TicketDetail {
  std::string slug;  // the ticket asked for
  Outcome<api::TicketDetailResponse> detail;
  friend bool operator==(const TicketDetail&, const TicketDetail&) = default;
};
// With no slug beside the Outcome, a failure here cannot name a ticket.
struct TicketCreated {
  Outcome<api::SupportTicket> ticket;
  friend bool operator==(const TicketCreated&, const TicketCreated&) = default;
};
struct TicketReplied {
  std::string slug;  // the ticket replied to
  Outcome<api::TicketDetailResponse> detail;
  friend bool operator==(const TicketReplied&, const TicketReplied&) = default;
};
struct Referrals {
  api::ReferralInfo info;
  friend bool operator==(const Referrals&, const Referrals&) = default;
};
struct Devices {
  Outcome<api::DevicesResponse> devices;
  friend bool operator==(const Devices&, const Devices&) = default;
};
struct PairCode {
  Outcome<api::PairCode> code;
  friend bool operator==(const PairCode&, const PairCode&) = default;
};
// Value and error are both strings here, so a plain string assigned to link counts as success; an
// error must be wrapped in std::unexpected.
struct HappLink {
  Outcome<std::string> link;
  friend bool operator==(const HappLink&, const HappLink&) = default;
};
struct RoutingList {
  std::string slug;
  std::vector<api::RoutingRule> rules;
  friend bool operator==(const RoutingList&, const RoutingList&) = default;
};
struct UpdateInfo {
  api::AppUpdate update;
  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};
// The fields are independent: a failed removal, for instance, can show as a message with installed
// true and busy false.
struct ServiceStatus {
  std::optional<std::string> message;  // the failure of the install or removal just ended
  bool installed = false;              // the installed program copy exists
  bool busy = false;                   // an install or removal is under way
  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

}  // namespace event

using BackendEvent =
    std::variant<event::SignedIn, event::SignInFailed, event::SignInBusy, event::SignedOut,
                 event::Profile, event::UserStatus, event::Countries, event::PingBusy,
                 event::PingResults, event::ConnectionState, event::CountryChanged,
                 event::UsageTotals, event::Notice, event::Plans, event::CheckoutBusy,
                 event::CheckoutFailed, event::PaymentWait, event::PaymentCompleted,
                 event::RedeemResult, event::Tickets, event::TicketDetail, event::TicketCreated,
                 event::TicketReplied, event::Referrals, event::Devices, event::PairCode,
                 event::HappLink, event::RoutingList, event::UpdateInfo, event::ServiceStatus>;

}  // namespace qn::backend
