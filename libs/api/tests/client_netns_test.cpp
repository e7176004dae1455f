// Failures only a namespace of the test's own can show without touching a real
// host: with nothing but a loopback device (down), a name cannot be resolved and an
// outside address has no route.

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/network_text.hpp"
#include "tests/fixtures/netns.hpp"

namespace qn::api {
namespace {

TEST(ApiClientNetns, NoNameServiceAndNoRoute) {
  if (auto reason = test::Netns::skip_reason()) {
    GTEST_SKIP() << *reason;
  }
  const test::Netns ns;
  struct Case {
    const char* name;
    const char* url;
    const char* want_prefix;
  };
  const Case cases[] = {
      {"a name under .invalid", "https://quorvanet-test.invalid/api", "host not found: "},
      // The default 10 s connect limit stays: failing at once is what gives
      // "unreachable" rather than "timeout: connect".
      {"no route to 192.0.2.1", "https://192.0.2.1/api", "unreachable: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ApiResult<json::Value>> got;
    ns.on_thread_inside([&] {
      ApiClient client({c.url}, "0.4.9");
      got = client.request<json::Value>(Method::Post, "/v1/x", false,
                                        RequestBody{"application/json; charset=utf-8", "{}"});
    });
    ASSERT_TRUE(got && !*got);
    const ApiError& error = got->error();
    ASSERT_TRUE(std::holds_alternative<ApiError::Network>(error)) << error.display();
    EXPECT_TRUE(error.text().starts_with(c.want_prefix)) << error.text();
    EXPECT_TRUE(is_connect_error(error.text()));
  }
}

}  // namespace
}  // namespace qn::api
