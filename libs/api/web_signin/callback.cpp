/*
 * Takes one accepted browser connection from request to answer and reports whether it settled the
 * sign-in. serve_callback reads the request head up to a deadline, picks the target out of its
 * first line and has decide() turn the query into an outcome plus the texts for the page. The
 * answer is sent before the outcome is returned, because sign_in closes its listener once it has
 * one. When decide() finds nothing usable the browser gets a 404 and the caller can go on
 * listening. No state is kept between connections.
 */
#include "api/web_signin/callback.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

#include "api/web_signin/query.hpp"
#include "base/bytes.hpp"
#include "base/text.hpp"

namespace qn::api::web_signin {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReceivePiece = 1024;
constexpr std::size_t kBufferStart = 2048;
// Checked before each receive, so the buffer can end up one piece less a byte above it: 16383 +
// 1024 = 17407 bytes at most.
constexpr std::size_t kRequestLimit = 16384;
constexpr auto kSendTime = 5s;
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::size_t kGrantLength = 64;

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

constexpr std::string_view kPageStart =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quorvanet</title><style>"
    "body{font-family:-apple-system,Segoe UI,Roboto,sans-serif;background:#F5F5F9;"
    "color:#0B0B1A;display:flex;align-items:center;justify-content:center;height:100vh;"
    "margin:0}"
    ".c{background:#fff;border:1px solid #E4E4ED;border-radius:18px;padding:32px 36px;"
    "text-align:center;max-width:420px}"
    ".b{width:48px;height:48px;border-radius:12px;"
    "background:linear-gradient(135deg,#5145E5,#783AEC);margin:0 auto 16px}"
    "h1{font-size:20px;margin:0 0 8px}"
    "p{color:#6C6C87;margin:0;font-size:14px}"
    "</style></head><body><div class=\"c\"><div class=\"b\"></div><h1>";
constexpr std::string_view kPageMiddle = "</h1><p>";
constexpr std::string_view kPageEnd = "</p></div></body></html>";

std::string result_answer(std::string_view title, std::string_view message) {
  std::string page(kPageStart);
  page += html_escape(title);
  page += kPageMiddle;
  page += html_escape(message);
  page += kPageEnd;
  // Content-Length counts bytes, which is what size() gives for UTF-8: a two-byte letter in a
  // translated title counts as 2.
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      page.size(), page);
}

int poll_timeout_ms(MonoTime deadline, MonoTime now) {
  if (deadline <= now) {
    // A negative timeout would make poll wait without end, so a passed deadline becomes 0, which
    // only checks what is ready now.
    return 0;
  }
  // Rounds up: with 0.4 ms left the wait is 1 ms. Rounding down would give 0 and end the read
  // before its deadline.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
}

// The request head as far as it arrived before `deadline`, the peer's close, a
// failed receive or the size limit.
Bytes read_request(int fd, MonoTime deadline, const std::function<MonoTime()>& now) {
  Bytes request;
  request.reserve(kBufferStart);
  std::uint8_t piece[kReceivePiece];
  while (request.size() < kRequestLimit) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, poll_timeout_ms(deadline, now()));
    // A signal only interrupts the wait; the next turn computes the timeout from the clock again,
    // so repeated signals do not extend the deadline.
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    // 0 is the deadline and a negative value a failed poll; either way the bytes so far are
    // returned and judged as they are.
    if (ready <= 0) {
      break;
    }
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    request.insert(request.end(), piece, piece + n);
    // Searches the whole buffer, not just the new piece, because the blank line can be split
    // between two receives.
    if (request.size() >= kHeadEnd.size() &&
        as_text(request).find(kHeadEnd) != std::string_view::npos) {
      break;
    }
  }
  return request;
}

// The second word of the first line; "/" when there is none.
std::string request_target(const std::string& request) {
  // "GET /?grant=ab HTTP/1.1" gives "/?grant=ab". The method is not looked at. Without a newline,
  // find returns npos and the whole text counts as the line.
  std::string_view line = std::string_view(request).substr(0, request.find('\n'));
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  const auto words = split_white_space(line);
  // The fallback "/" has no query, so decide() finds neither key and an empty or broken request
  // ends in a 404.
  return words.size() < 2 ? "/" : std::string(words[1]);
}

bool is_grant(std::string_view value) {
  return value.size() == kGrantLength && std::ranges::all_of(value, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The outcome owns its strings, but title and message are views into the SignInPageTexts given to
// decide(), which must outlive the Decision.
struct Decision {
  CallbackOutcome outcome;
  std::string_view title;
  std::string_view message;
};

std::optional<Decision> decide(std::string_view target, const SignInPageTexts& texts) {
  const auto question = target.find('?');
  // Browsers also ask for things like "/favicon.ico"; such a path must not end the sign-in,
  // whatever its query holds.
  if (target.substr(0, question) != "/") {
    return std::nullopt;
  }
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  std::optional<std::string> error;
  std::optional<std::string> grant;
  QueryPairs pairs = parse_query(query);
  while (auto pair = pairs.next()) {
    // The first value of a repeated key wins: "error=a&error=b" gives "a". An empty value counts
    // as present, so "/?error=" is still an error.
    if (pair->key == "error" && !error) {
      error = std::move(pair->value);
    } else if (pair->key == "grant" && !grant) {
      grant = std::move(pair->value);
    }
  }
  // Tested before the grant, so a query carrying both ends as a failure.
  if (error) {
    // "access_denied" is the OAuth code for a refused request and is reported as Cancelled;
    // another value, such as "server_error", is kept inside Denied.
    if (*error == "access_denied") {
      return Decision{std::unexpected(WebSignInError::Cancelled{}), texts.cancelled, ""};
    }
    return Decision{std::unexpected(WebSignInError::Denied{std::move(*error)}), texts.failed, ""};
  }
  // A grant of the wrong length or with upper-case digits decides nothing, so the listener stays
  // open for a proper one.
  if (grant && is_grant(*grant)) {
    return Decision{std::move(*grant), texts.done_title, texts.done_body};
  }
  return std::nullopt;
}

// The whole answer, or as much as the peer takes before an error; errors are
// nobody's business here.
void send_answer(int fd, std::string_view answer) {
  while (!answer.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE could end the whole
    // process. A send may take only part of the answer, hence the loop.
    const ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    answer.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// Replaces in a single pass, so the "&" of an inserted entity is not escaped again: "a<b" becomes
// "a&lt;b". Going byte by byte cannot split a UTF-8 character, whose multi-byte sequences hold no
// ASCII bytes.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<CallbackOutcome> serve_callback(UniqueFd connection, const SignInPageTexts& texts,
                                              MonoTime sign_in_deadline,
                                              const std::function<MonoTime()>& now) {
  const int fd = connection.get();
  // Failures here only cost the bounds below; the poll keeps the receive bounded.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) {
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  // Applies to each send call. One that times out without moving a byte returns -1, and
  // send_answer gives up.
  const timeval send_time{std::chrono::seconds(kSendTime).count(), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_time, sizeof send_time);

  // One bound for the whole head, so a client trickling bytes cannot hold the
  // listener past it.
  const MonoTime head_deadline = std::min(now() + kRequestHeadTime, sign_in_deadline);
  // Invalid UTF-8 is replaced before parsing; percent escapes are still plain ASCII here and are
  // decoded later, in form_decode.
  const std::string request = utf8_lossy(read_request(fd, head_deadline, now));
  auto decision = decide(request_target(request), texts);
  if (!decision) {
    send_answer(fd, kNotFound);
    return std::nullopt;
  }
  send_answer(fd, result_answer(decision->title, decision->message));
  return std::move(decision->outcome);
}

}  // namespace qn::api::web_signin
