/*
 * Callers fill one of these structs and pass it to the send_json template, which writes it through
 * its json_record table. That path keeps the order of the table, while the send_json overload for
 * a run-time object sorts its keys. The three sign-in bodies differ in their proof of identity and
 * share the same device fields. A key marked required is written even when its text is empty.
 */
#pragma once

// The typed request bodies of the sign-in and write calls. Keys are written in
// the order listed; every value is a string, and an absent device id leaves its key
// out (never null).

#include <optional>
#include <string>

#include "base/json/record.hpp"

namespace qn::api {

// Sign-in by email and password. The texts go out as given, with no trimming or check here.
struct CredentialsRequest {
  std::string email;
  std::string password;
  // Without omit_when_none in the table, none would go out as a null. With it, a body without an
  // id has four keys: email, password, device_name and platform.
  std::optional<std::string> device_id;
  std::string device_name;
  // Preset, so callers normally leave it alone. The three sign-in structs each hold their own
  // copy, and a change has to reach them all.
  std::string platform = "linux";

  static constexpr auto json_record = json::record<CredentialsRequest>(
      "CredentialsRequest", json::required("email", &CredentialsRequest::email),
      json::required("password", &CredentialsRequest::password),
      json::defaulted("device_id", &CredentialsRequest::device_id).omit_when_none(),
      json::required("device_name", &CredentialsRequest::device_name),
      json::required("platform", &CredentialsRequest::platform));
};

// Signs in with a code in place of an email and password; the device fields follow the same rules
// as in CredentialsRequest.
struct PairRequest {
  std::string code;
  std::optional<std::string> device_id;
  std::string device_name;
  std::string platform = "linux";

  static constexpr auto json_record = json::record<PairRequest>(
      "PairRequest", json::required("code", &PairRequest::code),
      json::defaulted("device_id", &PairRequest::device_id).omit_when_none(),
      json::required("device_name", &PairRequest::device_name),
      json::required("platform", &PairRequest::platform));
};

// The grant and the verifier belong to one browser sign-in. In PKCE the verifier must match the
// challenge that opened the flow, so a verifier from another attempt does not fit.
struct DesktopAuthRequest {
  std::string grant;
  std::string verifier;  // the PKCE verifier of the browser sign-in
  std::optional<std::string> device_id;
  std::string device_name;
  std::string platform = "linux";

  static constexpr auto json_record = json::record<DesktopAuthRequest>(
      "DesktopAuthRequest", json::required("grant", &DesktopAuthRequest::grant),
      json::required("verifier", &DesktopAuthRequest::verifier),
      json::defaulted("device_id", &DesktopAuthRequest::device_id).omit_when_none(),
      json::required("device_name", &DesktopAuthRequest::device_name),
      json::required("platform", &DesktopAuthRequest::platform));
};

// No member is optional, so all seven keys are sent each time. A detail the client cannot find out
// goes as an empty string, not as a missing key.
struct NewTicket {
  std::string subject;
  std::string category;
  std::string message;
  std::string device_name;
  std::string app_version;
  std::string os_name;
  std::string os_version;

  static constexpr auto json_record =
      json::record<NewTicket>("NewTicket", json::required("subject", &NewTicket::subject),
                              json::required("category", &NewTicket::category),
                              json::required("message", &NewTicket::message),
                              json::required("device_name", &NewTicket::device_name),
                              json::required("app_version", &NewTicket::app_version),
                              json::required("os_name", &NewTicket::os_name),
                              json::required("os_version", &NewTicket::os_version));
};

// The plan is named by the slug of a Plan, not by its numeric id. The answer to this body is read
// as a CheckoutResponse.
struct CheckoutRequest {
  std::string plan_slug;
  std::string payment_method;  // the "id" of a PaymentMethod
  std::string country_code;

  static constexpr auto json_record = json::record<CheckoutRequest>(
      "CheckoutRequest", json::required("plan_slug", &CheckoutRequest::plan_slug),
      json::required("payment_method", &CheckoutRequest::payment_method),
      json::required("country_code", &CheckoutRequest::country_code));
};

}  // namespace qn::api
