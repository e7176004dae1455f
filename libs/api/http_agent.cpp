#include "api/http_agent.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "api/network_text.hpp"
#include "base/text.hpp"

namespace qn::api {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kIdleHandles = 8;

// Calls run on pool threads that can still be inside OpenSSL when the process
// exits; its clean-up at exit would free the locks they hold. This must come
// before OpenSSL's first use, hence at start-up.
[[maybe_unused]] const bool kOpenSslKeptAtExit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool fits_on_one_line(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// HTTP's blanks around a header field (and the line's own end); Unicode white space
// such as U+0085 belongs to the value.
std::string_view trim_http_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) {
    return {};
  }
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// What the callbacks of one transfer share.
struct Transfer {
  Transfer(const HttpRequest& r, const AgentTimeouts& t, CURL* e)
      : request(r), timeouts(t), easy(e) {}

  const HttpRequest& request;
  const AgentTimeouts& timeouts;
  CURL* easy;

  std::size_t uploaded = 0;
  bool request_out = false;  // the prerequest callback ran: resolution and TLS are done
  std::optional<TransferPhase> phase;
  SteadyClock::time_point deadline{};
  std::optional<std::string> failure;  // a text a callback decided
  bool ended_at_head = false;
  Reply reply;

  void enter(TransferPhase next) {
    phase = next;
    const auto limit = next == TransferPhase::SendingBody     ? timeouts.send_body
                       : next == TransferPhase::ReceivingHead ? timeouts.reply_head
                                                              : timeouts.reply_body;
    deadline = SteadyClock::now() + limit;
  }
  std::size_t body_size() const { return request.body ? request.body->text.size() : 0; }
};

curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int on_prerequest(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.request_out = true;
  t.enter(t.uploaded < t.body_size() ? TransferPhase::SendingBody : TransferPhase::ReceivingHead);
  return CURL_PREREQFUNC_OK;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string& body = t.request.body->text;
  const std::size_t n = std::min(size * count, body.size() - t.uploaded);
  std::memcpy(buffer, body.data() + t.uploaded, n);
  t.uploaded += n;
  if (t.uploaded == body.size() && t.phase == TransferPhase::SendingBody) {
    t.enter(TransferPhase::ReceivingHead);
  }
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t.reply.headers.clear();  // a new head: an interim 1xx head's lines are dropped
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) {
      return n;  // the end of an interim head; the final one follows
    }
    t.reply.status = static_cast<std::uint16_t>(status);
    if (t.request.ends_at_head && t.request.ends_at_head(t.reply.status)) {
      t.ended_at_head = true;
      return 0;  // stops the transfer here
    }
    t.enter(TransferPhase::ReceivingBody);
    return n;
  }
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t.reply.headers.push_back({std::string(trim_http_blanks(line.substr(0, colon))),
                               std::string(trim_http_blanks(line.substr(colon + 1)))});
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (n > t.request.body_limit - t.reply.body.size()) {
    t.failure = body_too_large_text(t.request.body_limit);
    return 0;
  }
  t.reply.body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.phase && SteadyClock::now() >= t.deadline) {
    t.failure = phase_timeout_text(*t.phase);
    return 1;
  }
  return 0;
}

HeaderList header_lines(const HttpRequest& request) {
  HeaderList h;
  h.add("Expect:");  // curl's own headers that we do not want
  h.add("Accept:");
  for (const Header& header : request.headers) {
    if (!fits_on_one_line(header.name) || !fits_on_one_line(header.value)) {
      continue;
    }
    h.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (request.body) {
    h.add("Content-Type: " + request.body->content_type);
  }
  return h;
}

}  // namespace

std::string_view method_name(Method method) { return method == Method::Get ? "GET" : "POST"; }

struct HttpAgent::Share {
  CURLSH* handle = curl_share_init();
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Share() {
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    // Only resolutions: OpenSSL's session objects, shared, were freed by one
    // transfer while another copied them. Each handle keeps its own sessions.
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Share() { curl_share_cleanup(handle); }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[data].unlock();
  }
};

void HttpAgent::HandleDeleter::operator()(void* handle) const { curl_easy_cleanup(handle); }

HttpAgent::HttpAgent(AgentOptions options) : options_(std::move(options)) {
  init_curl_once();
  share_ = std::make_unique<Share>();
}

HttpAgent::~HttpAgent() {
  idle_.clear();  // every handle leaves the share before it goes
}

HttpAgent::Handle HttpAgent::take_handle() {
  {
    std::scoped_lock lock(idle_lock_);
    if (!idle_.empty()) {
      Handle handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  Handle handle(curl_easy_init());
  if (handle) {
    curl_easy_setopt(handle.get(), CURLOPT_SHARE, share_->handle);  // kept by curl_easy_reset
  }
  return handle;
}

void HttpAgent::give_back(Handle handle) {
  std::scoped_lock lock(idle_lock_);
  if (idle_.size() < kIdleHandles) {
    idle_.push_back(std::move(handle));
  }
}

std::expected<Reply, ApiError::Network> HttpAgent::send(const HttpRequest& request) {
  Handle handle = take_handle();
  if (!handle) {
    return std::unexpected(ApiError::Network{"connection failed: out of memory"});
  }
  CURL* easy = handle.get();
  Transfer t{request, options_.timeouts, easy};
  HeaderList headers = header_lines(request);
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // the token never follows a redirect
  curl_easy_setopt(easy, CURLOPT_PROXY, "");           // whatever the environment says
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.timeouts.connect.count()));
  if (options_.ca_file) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_file->c_str());
  }
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_prerequest);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  if (request.method == Method::Post) {
    // curl sends a request again, unasked, when a reused connection closes before
    // any reply byte; the service may have acted on the first one. A POST goes on a
    // connection of its own, and without a seek callback its body is never rewound.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body_size()));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &on_read);
    curl_easy_setopt(easy, CURLOPT_READDATA, &t);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(easy);
  long os_errno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  // An idle handle keeps its connection and the share, but nothing of this call.
  curl_easy_reset(easy);
  give_back(std::move(handle));

  if (code == CURLE_OK || (t.ended_at_head && code == CURLE_WRITE_ERROR)) {
    if (request.utf8_body && !is_valid_utf8(t.reply.body)) {
      return std::unexpected(ApiError::Network{std::string(kBodyNotUtf8)});
    }
    return std::move(t.reply);
  }
  if (t.failure) {
    return std::unexpected(ApiError::Network{std::move(*t.failure)});
  }
  if (!t.request_out) {
    return std::unexpected(ApiError::Network{failure_before_request(code, os_errno, error_buffer)});
  }
  return std::unexpected(ApiError::Network{failure_after_request(code)});
}

}  // namespace qn::api
