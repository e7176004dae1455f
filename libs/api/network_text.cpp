/*
 * Builds the failure texts of a transfer and recognises those that mean no connection was made.
 * The texts double as data: is_connect_error searches them for markers, so rewording one can
 * change how a failure is classed. Failures before the request start with a marker, and the text
 * for a later failure is checked against the same list before it is returned.
 */
#include "api/network_text.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>

#include "base/text.hpp"

namespace qn::api {

namespace {

// Matched as substrings of lower-cased text, so a marker with a capital letter would never match.
constexpr std::array<std::string_view, 8> kConnectMarkers = {
    "host not found", "resolve",          "connection failed", "connection refused",
    "unreachable",    "timeout: connect", "connect timeout",   "timed out connecting",
};

std::string_view before_request_kind(CURLcode code, long os_errno) {
  // Resolver failures are told by curl's code and come first, so the errno cannot relabel them.
  if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
    return "host not found";
  }
  switch (os_errno) {
    case ECONNREFUSED:
      return "connection refused";
    case ENETUNREACH:
    case EHOSTUNREACH:
      return "unreachable";
    default:
      return "connection failed";  // TLS and a refused certificate too: nothing was sent
  }
}

}  // namespace

bool is_connect_error(std::string_view text) {
  const std::string lower = to_lower(text);
  for (const std::string_view marker : kConnectMarkers) {
    if (lower.find(marker) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string failure_before_request(CURLcode code, long os_errno, std::string_view error_buffer) {
  // Returned before the errno is looked at, so a timeout keeps its own marker.
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return "timeout: connect";
  }
  // When curl left no detail in the buffer, its general text for the code stands in, so the part
  // after the colon is not blank.
  const std::string_view detail = error_buffer.empty() ? curl_easy_strerror(code) : error_buffer;
  return fmt::format("{}: {}", before_request_kind(code, os_errno), detail);
}

std::string phase_timeout_text(TransferPhase phase) {
  switch (phase) {
    case TransferPhase::SendingBody:
      return "timeout: sending request body";
    case TransferPhase::ReceivingHead:
      return "timeout: receiving reply head";
    case TransferPhase::ReceivingBody:
      return "timeout: receiving reply body";
  }
  // Reached only by a value outside the enumeration; the switch returns for each named phase.
  return {};
}

std::string body_too_large_text(std::size_t limit) {
  return fmt::format("reply body larger than {} bytes", limit);
}

std::string failure_after_request(CURLcode code) {
  std::string text = fmt::format("connection lost: {}", curl_easy_strerror(code));
  // Only the resolver's texts hold a marker, and no resolver runs once the request
  // is out; the number keeps such a text from reading as "never connected".
  if (is_connect_error(text)) {
    return fmt::format("connection lost: curl error {}", static_cast<int>(code));
  }
  return text;
}

}  // namespace qn::api
