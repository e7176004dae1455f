#pragma once

// The texts of transport failures. A failure before the request went out carries one
// of the connect markers, so a POST may move on to the next host; a failure after it
// never does, since the service may already have acted on the request.

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace qn::api {

// True when the text (lower-cased) holds a marker of a connection never made.
bool is_connect_error(std::string_view text);

// Where a transfer stood when it failed after the request went out.
enum class TransferPhase { SendingBody, ReceivingHead, ReceivingBody };

// Resolution, connection or TLS failed: "host not found", "connection refused",
// "unreachable" or "connection failed", then ": " and curl's error buffer; a connect
// timeout is "timeout: connect" alone. `os_errno` is CURLINFO_OS_ERRNO.
std::string failure_before_request(CURLcode code, long os_errno, std::string_view error_buffer);
// "timeout: sending request body", "timeout: receiving reply head" or "... body".
std::string phase_timeout_text(TransferPhase phase);
// "reply body larger than {} bytes".
std::string body_too_large_text(std::size_t limit);
inline constexpr std::string_view kBodyNotUtf8 = "reply body is not valid UTF-8";
// Any other failure after the request went out: "connection lost: " and curl's text
// for the code (never the OS text: "Network is unreachable" would read as a marker).
std::string failure_after_request(CURLcode code);

}  // namespace qn::api
