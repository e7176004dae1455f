// The browser sign-in over real loopback connections: the callback listener's
// answers byte for byte to curl and to hand-made requests, whole sign-ins driven by
// an opener that hands the page's address to the test, slow and silent clients,
// and the exchange of the grant at the test API server.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <charconv>
#include <future>
#include <mutex>
#include <thread>

#include "api/client.hpp"
#include "api/web_signin/pkce.hpp"
#include "api/web_signin/sign_in.hpp"
#include "base/text.hpp"
#include "tests/fixtures/api_server.hpp"
#include "tests/fixtures/blocking_socket.hpp"
#include "tests/fixtures/listeners.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::api::web_signin {
namespace {

using namespace std::chrono_literals;

// Plays the browser against the callback listener over real sockets. The ServeCallback tests put a
// client on a loopback listener, pass the accepted connection to serve_callback, and compare both
// the bytes the client got and the outcome returned. The SignIn tests run sign_in on a second
// thread with an opener that records the page's address; the test waits for that address, takes
// the port and challenge from it and connects as the browser would. The texts here hold characters
// that need escaping, so the expected pages show the escaping as well.
const SignInPageTexts kTexts{"Signed <in> & ready", "Close this tab >", "Cancelled & closed",
                             "Failed <b>"};
// Sixty-four lower-case hex digits, the form taken as a grant. Cases below drop one digit or use
// upper case to fall outside it.
const std::string kGrant = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The result answer around a page with these (escaped) texts.
std::string result_answer(std::string_view title, std::string_view message) {
  // Spelled out in full instead of being asked of the code under test, so a change to the markup
  // or style there shows up as a mismatch.
  const std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quorvanet</title><style>"
      "body{font-family:-apple-system,Segoe UI,Roboto,sans-serif;background:#F5F5F9;"
      "color:#0B0B1A;display:flex;align-items:center;justify-content:center;height:100vh;"
      "margin:0}.c{background:#fff;border:1px solid #E4E4ED;border-radius:18px;"
      "padding:32px 36px;text-align:center;max-width:420px}.b{width:48px;height:48px;"
      "border-radius:12px;background:linear-gradient(135deg,#5145E5,#783AEC);"
      "margin:0 auto 16px}h1{font-size:20px;margin:0 0 8px}p{color:#6C6C87;margin:0;"
      "font-size:14px}</style></head><body><div class=\"c\"><div class=\"b\"></div><h1>" +
      std::string(title) + "</h1><p>" + std::string(message) + "</p></div></body></html>";
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      page.size(), page);
}
// The escaped forms are written by hand for the same reason. The second text of kTexts belongs to
// the success page alone; the other two pages carry an empty paragraph.
const std::string kDonePage = result_answer("Signed &lt;in&gt; &amp; ready", "Close this tab &gt;");
const std::string kCancelledPage = result_answer("Cancelled &amp; closed", "");
const std::string kFailedPage = result_answer("Failed &lt;b&gt;", "");

MonoTime steady_now() { return std::chrono::steady_clock::now(); }

// Flattens the two layers into one comparable string: an empty optional means the request settled
// nothing, otherwise the expected inside holds the grant or the error.
std::string describe(const std::optional<CallbackOutcome>& outcome) {
  if (!outcome) {
    return "no decision";
  }
  return *outcome ? "grant " + **outcome : fmt::format("error {}", outcome->error());
}

std::string describe(const std::expected<WebSignInGrant, WebSignInError>& result) {
  return result ? "grant " + result->grant : fmt::format("error {}", result.error());
}

// Everything the peer sends until it closes.
std::string read_to_end(test::BlockingSocket& socket) {
  std::string all;
  for (;;) {
    // A failed receive ends the reading just as a close does, and what came before it is still
    // returned.
    auto piece = socket.recv_some();
    if (!piece || piece->empty()) {
      return all;
    }
    all += as_text(*piece);
  }
}

// curl's GET of a path on the listener: the answer as it came (-i: head and body).
std::string curl_get(std::uint16_t port, const std::string& path) {
  // The 20 s cap keeps a listener that never answers from holding the test; the output then falls
  // short of the expected bytes and the comparison fails.
  return test::run({"curl", "-s", "-i", "--max-time", "20",
                    fmt::format("http://127.0.0.1:{}{}", port, path)})
      .output;
}

// Each test gets a fixture of its own and so a fresh listener. The cases of one test share it, one
// connection after another.
class ServeCallback : public ::testing::Test {
 protected:
  std::uint16_t port() const { return listener_.addr.port(); }
  // Accepts the next connection and serves it.
  std::optional<CallbackOutcome> serve_next() {
    pollfd p{listener_.fd.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 20'000), 1) << "nobody connected";
    UniqueFd connection(::accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(connection);
    // Ownership of the connection moves into the call; the clients' reading to the end counts on
    // it being closed there. The deadline is taken from the same steady clock that is passed along
    // as the time source.
    return serve_callback(std::move(connection), kTexts, steady_now() + 60s, steady_now);
  }

  test::Listener listener_ = test::listen_on("127.0.0.1");
};

struct CallbackCase {
  std::string name;
  std::string request;  // a path for curl, else the raw bytes sent
  std::string_view answer;
  std::string outcome;
};

TEST_F(ServeCallback, CurlGetsTheAnswerOfEachTarget) {
  // Keys are decoded before they are compared, so gr%61nt is grant. An error key wins over a valid
  // grant, the first of several errors counts, and just the exact value access_denied means
  // cancelled; Access_Denied is a denial that carries its text. Without an error or a well-formed
  // grant the answer is 404 and nothing is decided.
  const CallbackCase cases[] = {
      {"site icon", "/favicon.ico", kNotFound, "no decision"},
      {"grant", "/?grant=" + kGrant, kDonePage, "grant " + kGrant},
      {"escaped key", "/?gr%61nt=" + kGrant + "&x=1", kDonePage, "grant " + kGrant},
      {"upper-case grant",
       "/?grant=0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", kNotFound,
       "no decision"},
      {"63 characters", "/?grant=" + kGrant.substr(1), kNotFound, "no decision"},
      {"no grant", "/?state=1", kNotFound, "no decision"},
      {"error beats a valid grant", "/?grant=" + kGrant + "&error=unverified", kFailedPage,
       "error denied: unverified"},
      {"first error counts", "/?error=access_denied&error=conflict", kCancelledPage,
       "error cancelled"},
      {"error in other case", "/?error=Access_Denied", kFailedPage, "error denied: Access_Denied"},
      {"empty error", "/?error=", kFailedPage, "error denied: "},
      {"decoded error", "/?error=a+b%21", kFailedPage, "error denied: a b!"},
      {"other path", "/x?grant=" + kGrant, kNotFound, "no decision"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer;
    // curl blocks until it is answered, and the answering happens on this thread, so it needs one
    // of its own. The join comes before the comparison because that thread writes the answer.
    std::thread client([&] { answer = curl_get(port(), c.request); });
    const auto outcome = serve_next();
    client.join();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(describe(outcome), c.outcome);
  }
}

TEST_F(ServeCallback, MalformedAndPartialRequests) {
  // Just the first line matters, and its words may be parted by tabs as well as spaces; a target
  // on the second line is not picked up. A raw invalid byte after the grant spoils it, while an
  // escaped one in an error becomes U+FFFD and the error still counts.
  const CallbackCase cases[] = {
      {"empty request", "", kNotFound, "no decision"},
      {"no target", "GET\r\n\r\n", kNotFound, "no decision"},
      {"head cut short", "GET /?grant=" + kGrant + " HTTP/1.1\r\nHost: x", kDonePage,
       "grant " + kGrant},
      {"bare line feeds", "GET /?grant=" + kGrant + " HTTP/1.1\nHost: x\n\n", kDonePage,
       "grant " + kGrant},
      {"words apart by tabs", "GET\t/?error=access_denied\tHTTP/1.1\r\n\r\n", kCancelledPage,
       "error cancelled"},
      {"invalid UTF-8 after the grant", "GET /?grant=" + kGrant + "\xFF HTTP/1.1\r\n\r\n",
       kNotFound, "no decision"},
      {"invalid UTF-8 in the error", "GET /?error=x%FF HTTP/1.1\r\n\r\n", kFailedPage,
       "error denied: x\uFFFD"},
      {"target on the second line", "GET\r\n/?grant=" + kGrant + "\r\n\r\n", kNotFound,
       "no decision"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No thread is needed here: the kernel completes the connection from the listener's queue and
    // buffers the short request before anything accepts it.
    auto client = test::BlockingSocket::connect_loopback(port());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_all(as_bytes(c.request)));
    // Marks the end of the request while leaving the answer readable. Without it the empty and
    // cut-short requests would keep the listener waiting for more bytes.
    client->shutdown_write();
    const auto outcome = serve_next();
    EXPECT_EQ(read_to_end(*client), c.answer);
    EXPECT_EQ(describe(outcome), c.outcome);
  }
}

// Hands the sign-in page's address to the test instead of opening a browser.
class HandOverOpener final : public BrowserOpener {
 public:
  explicit HandOverOpener(bool opens = true) : opens_(opens) {}

  // Runs on the sign-in's thread while the test reads from its own, hence the mutex. The address
  // is recorded before the failure is returned, so a test of a failing opener can still learn the
  // port.
  Result<void> open(const std::string& url) override {
    std::scoped_lock lock(mutex_);
    urls_.push_back(url);
    opened_.notify_all();
    if (!opens_) {
      return io_other("no browser here");
    }
    return {};
  }
  // The first address asked for, once there is one.
  std::string url() {
    std::unique_lock lock(mutex_);
    // The predicate covers an address that arrived before the wait began. After 20 s without one
    // the failure is recorded and an empty string returned, which port_of turns into 0.
    EXPECT_TRUE(opened_.wait_for(lock, 20s, [&] { return !urls_.empty(); }));
    return urls_.empty() ? "" : urls_.front();
  }
  std::size_t calls() {
    std::scoped_lock lock(mutex_);
    return urls_.size();
  }

 private:
  const bool opens_;
  std::mutex mutex_;
  std::condition_variable opened_;
  std::vector<std::string> urls_;
};

// The text after "{key}=" up to the next "&".
std::string query_value(const std::string& url, const std::string& key) {
  const auto at = url.find(key + "=");
  if (at == std::string::npos) {
    return "";
  }
  const auto start = at + key.size() + 1;
  // For the last value there is no "&": find gives npos, and npos less start still exceeds what is
  // left, so substr runs to the end of the address.
  return url.substr(start, url.find('&', start) - start);
}

std::uint16_t port_of(const std::string& url) {
  const std::string digits = query_value(url, "port");
  std::uint16_t port = 0;
  // Missing digits or a number above 65535 leave port at 0.
  std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return port;
}

using SignInResult = std::expected<WebSignInGrant, WebSignInError>;

class SignIn : public ::testing::Test {
 protected:
  // Starts a sign-in on a thread of its own.
  std::future<SignInResult> start(std::chrono::steady_clock::duration limit = 60s) {
    // The async policy is needed: a deferred call would not start until get(), and the test would
    // wait for an address in vain. The lambda reads cancel_ and opener_ on the new thread, so a
    // test that replaces the opener does so before start().
    return std::async(std::launch::async, [this, limit] {
      return sign_in("https://web.example/", kTexts, cancel_, limit, {.opener = opener_});
    });
  }
  static SignInResult finish(std::future<SignInResult>& running) {
    if (running.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the sign-in did not end";
      std::abort();  // its thread would hold the test forever
    }
    return running.get();
  }

  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<HandOverOpener> opener_ = std::make_shared<HandOverOpener>();
};

TEST_F(SignIn, GrantAfterAnotherPathComesWithTheVerifierOfTheChallenge) {
  auto running = start();
  const std::string url = opener_->url();
  EXPECT_TRUE(url.starts_with("https://web.example/auth/desktop/?port=")) << url;
  const std::uint16_t port = port_of(url);

  EXPECT_EQ(curl_get(port, "/favicon.ico"), kNotFound);
  EXPECT_EQ(curl_get(port, "/?grant=" + kGrant), kDonePage);
  const SignInResult result = finish(running);
  ASSERT_TRUE(result) << describe(result);
  EXPECT_EQ(result->grant, kGrant);
  // The address carries just the challenge and the result just the verifier; hashing the one again
  // proves they belong to the same pair.
  EXPECT_EQ(s256_challenge(result->verifier), query_value(url, "challenge"));
  EXPECT_EQ(opener_->calls(), 1u);

  // The listener has gone with the sign-in.
  EXPECT_FALSE(test::BlockingSocket::connect_loopback(port));

  // Both go to the service in the body of the desktop sign-in.
  auto certs = test::TestCertificates::make();
  ASSERT_TRUE(certs) << fmt::format("{:#}", certs.error());
  auto server = test::ApiServer::start(**certs);
  ASSERT_TRUE(server) << fmt::format("{:#}", server.error());
  (*server)->script("/v1/auth/desktop",
                    {test::ScriptedReply::ok(R"({"token":"t-1","user":{"id":1}})")});
  ApiClientOptions options;
  options.ca_file = (*certs)->ca_file();
  ApiClient client({(*server)->base_url()}, "0.4.9", options);
  ASSERT_TRUE(client.auth_desktop(result->grant, result->verifier, "desk"));
  const auto requests = (*server)->requests();
  ASSERT_EQ(requests.size(), 1u);
  // Compares the JSON as text, including the space after the colon, so it depends on how the
  // client lays out its body.
  EXPECT_NE(requests[0].body.find(fmt::format("\"grant\": \"{}\"", kGrant)), std::string::npos)
      << requests[0].body;
  EXPECT_NE(requests[0].body.find(fmt::format("\"verifier\": \"{}\"", result->verifier)),
            std::string::npos)
      << requests[0].body;
}

TEST_F(SignIn, CancelledBeforeTheStartStillOpensThePageOnce) {
  // The flag is set before the thread exists, yet one call to the opener is expected: cancelling
  // takes effect after the page has been asked for.
  cancel_->store(true);
  auto running = start();
  EXPECT_EQ(describe(finish(running)), "error cancelled");
  EXPECT_EQ(opener_->calls(), 1u);
}

TEST_F(SignIn, BrowserThatCannotOpenEndsItAndClosesThePort) {
  opener_ = std::make_shared<HandOverOpener>(false);
  auto running = start();
  const SignInResult result = finish(running);
  EXPECT_EQ(describe(result), "error could not open the browser");
  EXPECT_TRUE(std::holds_alternative<WebSignInError::Io>(result.error()));
  EXPECT_FALSE(test::BlockingSocket::connect_loopback(port_of(opener_->url())));
}

TEST_F(SignIn, NoAnswerWithinTheLimitTimesOut) {
  auto running = start(200ms);
  EXPECT_EQ(describe(finish(running)), "error timed out");
}

// A client that sends one byte of a request head every second and never ends it,
// until the listener answers or closes.
class TricklingClient {
 public:
  explicit TricklingClient(std::uint16_t port)
      : thread_([this, port] {
          auto socket = test::BlockingSocket::connect_loopback(port);
          // Set before the socket is checked, so the constructor's wait ends even when connecting
          // failed.
          connected_.set_value();
          ASSERT_TRUE(socket);
          const std::string head = "GET /?grant=" + kGrant + " HTTP/1.1\r\nX-Slow: ";
          // At one byte a second the grant is complete only after 76 bytes, the 12 of "GET
          // /?grant=" and its 64 digits, so a client dropped sooner has sent none. The head is 95
          // bytes long; past that the index wraps and still never forms a blank line.
          for (std::size_t i = 0; i < 120; ++i) {
            if (i == 2) {
              paced_.set_value();
            }
            ASSERT_TRUE(
                socket->send_all(as_bytes(std::string_view(head).substr(i % head.size(), 1))));
            pollfd p{socket->fd(), POLLIN, 0};
            // The poll also sets the pace: with nothing to read it takes the full second before
            // the next byte.
            if (::poll(&p, 1, 1000) == 1) {
              break;  // the answer or the close
            }
          }
          answer_ = read_to_end(*socket);
        }) {
    // The connection is made before the constructor returns, so a client started afterwards comes
    // behind this one.
    connected_.get_future().wait();
  }
  ~TricklingClient() {
    // answer() may have joined already; a thread destroyed while still joinable would end the
    // process.
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  // Returns once two bytes have gone out a second apart: the listener, which
  // accepts within 100 ms, serves this client by then.
  void wait_until_paced() {
    // A promise hands out its future once, so this can be called once per client.
    ASSERT_EQ(paced_.get_future().wait_for(20s), std::future_status::ready);
  }
  // What the listener sent before it closed.
  std::string answer() {
    thread_.join();
    return answer_;
  }

 private:
  std::promise<void> connected_;
  std::promise<void> paced_;
  std::string answer_;
  // Declared last so that the promises and the answer exist before the thread that uses them
  // starts.
  std::thread thread_;
};

TEST_F(SignIn, SilentAndTricklingClientsAreDroppedAndTheGrantStillCounts) {
  auto running = start();
  const std::uint16_t port = port_of(opener_->url());
  auto silent = test::BlockingSocket::connect_loopback(port, 30s);
  ASSERT_TRUE(silent);
  TricklingClient trickling(port);

  // Both slow clients are connected before curl asks, so its 20 s cap also bounds how long they
  // may hold it up.
  EXPECT_EQ(curl_get(port, "/?grant=" + kGrant), kDonePage);
  EXPECT_EQ(read_to_end(*silent), kNotFound);
  EXPECT_EQ(trickling.answer(), kNotFound);  // its head never ended: what came has no grant
  EXPECT_EQ(describe(finish(running)), "grant " + kGrant);
}

TEST_F(SignIn, CancelIsSeenOnceATricklingClientIsDropped) {
  auto running = start();
  TricklingClient trickling(port_of(opener_->url()));
  // Makes sure the client is being served when the flag is set; cancelled earlier, the sign-in
  // could end without answering it.
  trickling.wait_until_paced();
  cancel_->store(true);
  EXPECT_EQ(describe(finish(running)), "error cancelled");
  EXPECT_EQ(trickling.answer(), kNotFound);
}

}  // namespace
}  // namespace qn::api::web_signin
