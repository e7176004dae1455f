// The texts of failures: which mark a connection never made, the error display
// forms, and the query encoding.

#include <gtest/gtest.h>

#include "api/error.hpp"
#include "api/network_text.hpp"
#include "api/percent_encode.hpp"

namespace qn::api {
namespace {

// Ties the failure texts to the classifier that reads them. failure_before_request,
// failure_after_request and phase_timeout_text build the wording, and is_connect_error has nothing
// but that wording to tell whether a connection was ever made. The first test fixes the classifier
// on literal strings; the next two feed the builders' output back into it, so rewording that gains
// or loses a marker fails here. The last two tables stand apart: how ApiError prints, and what
// percent_encode leaves alone.
TEST(IsConnectError, Markers) {
  struct Case {
    const char* text;
    bool want;
  };
  // Letter case does not matter, and a timeout counts only when connecting is what timed out:
  // "timeout: connect" matches, "timeout: receiving reply head" must not.
  const Case cases[] = {
      {"connection refused: Failed to connect to 127.0.0.1 port 1", true},
      {"CONNECTION REFUSED", true},
      {"Connection Refused", true},
      {"host not found: Could not resolve host: x.invalid", true},
      {"could not resolve", true},
      {"connection failed: SSL certificate problem", true},
      {"unreachable: Failed to connect", true},
      {"timeout: connect", true},
      {"Connect Timeout", true},
      {"timed out connecting", true},
      {"timeout: receiving reply head", false},
      {"timeout: receiving reply body", false},
      {"timeout: sending request body", false},
      {"connection lost: Transferred a partial file", false},
      {"reply body larger than 10485760 bytes", false},
      {"reply body is not valid UTF-8", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_connect_error(c.text), c.want);
  }
}

TEST(NetworkTexts, NothingAfterTheRequestHoldsAMarker) {
  // Takes in codes that belong to connecting, such as CURLE_COULDNT_CONNECT: the text after the
  // prefix must stay free of markers whatever the code.
  for (int code = 0; code < CURL_LAST; ++code) {
    SCOPED_TRACE(code);
    const std::string text = failure_after_request(static_cast<CURLcode>(code));
    EXPECT_TRUE(text.starts_with("connection lost: ")) << text;
    EXPECT_FALSE(is_connect_error(text)) << text;
  }
  for (const auto phase :
       {TransferPhase::SendingBody, TransferPhase::ReceivingHead, TransferPhase::ReceivingBody}) {
    EXPECT_FALSE(is_connect_error(phase_timeout_text(phase)));
  }
  EXPECT_FALSE(is_connect_error(body_too_large_text(10'485'760)));
  EXPECT_FALSE(is_connect_error(kBodyNotUtf8));
}

TEST(NetworkTexts, EverythingBeforeTheRequestHoldsOne) {
  struct Case {
    CURLcode code;
    long os_errno;
    const char* want;
  };
  // The errno splits CURLE_COULDNT_CONNECT alone: ECONNREFUSED is a refusal, the two UNREACH
  // values are unreachable, and EACCES falls to the general text. With CURLE_SSL_CONNECT_ERROR,
  // ECONNRESET changes nothing. A timeout drops curl's detail.
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, 0, "host not found: curl said"},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, "connection refused: curl said"},
      {CURLE_COULDNT_CONNECT, ENETUNREACH, "unreachable: curl said"},
      {CURLE_COULDNT_CONNECT, EHOSTUNREACH, "unreachable: curl said"},
      {CURLE_COULDNT_CONNECT, EACCES, "connection failed: curl said"},
      {CURLE_PEER_FAILED_VERIFICATION, 0, "connection failed: curl said"},
      {CURLE_SSL_CONNECT_ERROR, ECONNRESET, "connection failed: curl said"},
      {CURLE_OPERATION_TIMEDOUT, ETIMEDOUT, "timeout: connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const std::string text = failure_before_request(c.code, c.os_errno, "curl said");
    EXPECT_EQ(text, c.want);
    EXPECT_TRUE(is_connect_error(text));
  }
  // An empty error buffer leaves curl's text for the code.
  EXPECT_EQ(failure_before_request(CURLE_COULDNT_CONNECT, ECONNREFUSED, ""),
            "connection refused: Couldn't connect to server");
}

TEST(ApiError, DisplayAndCarriedText) {
  struct Case {
    ApiError error;
    const char* display;
    const char* text;
  };
  // The display form puts a prefix for the kind before the message, while text() gives back the
  // bare message.
  const Case cases[] = {
      {ApiError::Http{403, "Forbidden"}, "HTTP 403: Forbidden", "Forbidden"},
      {ApiError::Network{"connection refused: x"}, "network error: connection refused: x",
       "connection refused: x"},
      {ApiError::BadResponse{"expected value at line 1 column 1"},
       "bad response: expected value at line 1 column 1", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(c.error.text(), c.text);
  }
  // Pins Network as the second alternative, so reordering them fails here.
  EXPECT_EQ(ApiError(ApiError::Network{}).index(), 1u);
}

TEST(PercentEncode, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Encoding goes byte by byte with upper-case hex, so the two UTF-8 bytes of one letter become
  // two escapes. A space becomes %20 rather than a plus, and a slash is escaped too.
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"\xC3\xA9", "%C3%A9"},
      {"ru/direct", "ru%2Fdirect"},
      {"100%", "100%25"},
      {"a+b&c=d?", "a%2Bb%26c%3Dd%3F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(percent_encode(c.in), c.want);
  }
}

}  // namespace
}  // namespace qn::api
