#pragma once

// The HTTPS agent of the service API on libcurl. Each call takes an easy handle from
// a small idle pool (an idle handle keeps its connection open for the next call) and
// returns it after; name resolutions are shared by every handle. A POST always
// opens a connection of its own and is never sent twice. HTTPS only, HTTP/1.1, no
// redirects, no proxy, no content decoding.
//
// The limits: one for connecting (resolution and TLS included), then one deadline
// per phase: sending the request body, receiving the final reply head, receiving the
// reply body. No limit covers the whole call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "api/reply.hpp"

namespace qn::api {

enum class Method { Get, Post };
// "GET" or "POST".
std::string_view method_name(Method method);

// The cap on a JSON reply body.
inline constexpr std::size_t kReplyBodyLimit = 10'485'760;

struct AgentTimeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds send_body{30'000};
  std::chrono::milliseconds reply_head{30'000};
  std::chrono::milliseconds reply_body{30'000};
};

struct AgentOptions {
  std::string user_agent;
  // The CA certificates to trust; none: the system store.
  std::optional<std::filesystem::path> ca_file;
  AgentTimeouts timeouts;
};

struct RequestBody {
  std::string content_type;
  std::string text;  // sent with a fixed length
};

struct HttpRequest {
  Method method = Method::Get;
  std::string url;
  // In order, after the agent's own Host and User-Agent. An empty value goes out as
  // "Name;" (curl's form for a header without a value); a name or value holding CR,
  // LF or NUL would end the header line early, so such a header is left out.
  std::vector<Header> headers;
  std::optional<RequestBody> body;
  std::size_t body_limit = kReplyBodyLimit;
  bool utf8_body = true;
  // Statuses whose reply ends with its head; the body is not read.
  std::function<bool(std::uint16_t status)> ends_at_head;
};

class HttpAgent {
 public:
  explicit HttpAgent(AgentOptions options);
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // Blocks until the reply is in or the transfer failed; safe from any thread.
  std::expected<Reply, ApiError::Network> send(const HttpRequest& request);

 private:
  struct Share;
  struct HandleDeleter {
    void operator()(void* handle) const;
  };
  using Handle = std::unique_ptr<void, HandleDeleter>;

  Handle take_handle();
  void give_back(Handle handle);

  const AgentOptions options_;
  std::unique_ptr<Share> share_;
  std::mutex idle_lock_;
  std::vector<Handle> idle_;
};

}  // namespace qn::api
