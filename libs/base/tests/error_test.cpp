/*
 * Exercises the error type from creation to text. Errors start as a typed value, an errno, an
 * error code or a message; each caller may add context while QN_TRY passes them up. The tests then
 * check both sides of the result: the text, short with {} and as a whole chain with {:#}, and the
 * root cause, which stays reachable by type or kind under the added context.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>

namespace qn {
namespace {

struct ParseFailure {
  int line;
};

}  // namespace
}  // namespace qn

// A specialization has to stand in a namespace that encloses fmt, so qn is closed around it. It
// must also come before the first use that would instantiate the formatter for this type.
template <>
struct fmt::formatter<qn::ParseFailure> : fmt::formatter<std::string_view> {
  auto format(const qn::ParseFailure& e, format_context& ctx) const {
    return fmt::format_to(ctx.out(), "bad line {}", e.line);
  }
};

namespace qn {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') {
    return Error::typed(ParseFailure{7});
  }
  return c - '0';
}

Result<int> sum_digits(std::string_view s) {
  int total = 0;
  for (char c : s) {
    // On success QN_TRY yields the digit; on failure it returns from sum_digits at once with the
    // context added.
    total += QN_TRY(parse_digit(c).context("digit {}", c));
  }
  return total;
}

TEST(Error, ChainReadsOutermostFirst) {
  auto r = sum_digits("12x").context("sum {}", "12x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(fmt::format("{}", r.error()), "sum 12x");
  // For "12x", 1 and 2 pass and x fails with the typed error. "digit x" is added on the way out,
  // then "sum 12x" by the caller, so the newest context reads first.
  EXPECT_EQ(fmt::format("{:#}", r.error()), "sum 12x: digit x: bad line 7");
  // The search by type reaches the root through both contexts.
  ASSERT_NE(r.error().get<ParseFailure>(), nullptr);
  EXPECT_EQ(r.error().get<ParseFailure>()->line, 7);
  // The root is a typed failure and not an I/O error, so there is none to return.
  EXPECT_EQ(r.error().io_error(), nullptr);
  EXPECT_EQ(sum_digits("123").value(), 6);
}

TEST(Error, WithoutContextShowsRoot) {
  const auto e = Error::io(IoKind::TimedOut, "connect 1.2.3.4:443 timed out");
  EXPECT_EQ(fmt::format("{}", e), "connect 1.2.3.4:443 timed out");
  EXPECT_EQ(fmt::format("{:#}", e), "connect 1.2.3.4:443 timed out");
  EXPECT_EQ(e.kind(), IoKind::TimedOut);
}

TEST(Error, IoTexts) {
  struct Case {
    const char* name;
    Error error;
    const char* text;
    IoKind kind;
  };
  // The numbers in the texts are Linux errno values. An errno without a kind of its own, here
  // EXDEV, becomes Other but keeps its text.
  const Case cases[] = {
      {"refused", Error::os(ECONNREFUSED), "Connection refused (os error 111)",
       IoKind::ConnectionRefused},
      {"not found", Error::os(ENOENT), "No such file or directory (os error 2)", IoKind::NotFound},
      {"pipe", Error::os(EPIPE), "Broken pipe (os error 32)", IoKind::BrokenPipe},
      {"unknown errno", Error::os(EXDEV), "Invalid cross-device link (os error 18)", IoKind::Other},
      {"custom", Error::io(IoKind::NotFound, "no addresses for x"), "no addresses for x",
       IoKind::NotFound},
      {"bare kind", Error::io_kind(IoKind::WriteZero), "write zero", IoKind::WriteZero},
      {"other", io_other("TLS Alert received"), "TLS Alert received", IoKind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
  }
  // The kind is coarser than errno, so the raw code is kept beside it.
  EXPECT_EQ(Error::os(ECONNREFUSED).io_error()->os_code, ECONNREFUSED);
}

TEST(Error, ErrorCodeKeepsErrno) {
  const auto e = Error::from_error_code(std::make_error_code(std::errc::connection_reset));
  EXPECT_EQ(e.kind(), IoKind::ConnectionReset);
  EXPECT_EQ(e.io_error()->os_code, ECONNRESET);
  // Asio's own system category carries OS errors too.
  const auto refused = Error::from_error_code(asio::error::connection_refused);
  EXPECT_EQ(refused.kind(), IoKind::ConnectionRefused);
  EXPECT_EQ(refused.full(), "Connection refused (os error 111)");
}

TEST(Error, VoidResultAndTryOnTemporary) {
  auto check = [](bool ok) -> Result<void> {
    if (!ok) {
      return io_other("nope");
    }
    return {};
  };
  auto outer = [&](bool ok) -> Result<int> {
    // Used as a plain statement, since a Result<void> has no value to yield. The operand is a
    // temporary, so its error has to be moved or copied out before the return.
    QN_TRY(check(ok).context("check"));
    return 1;
  };
  EXPECT_EQ(outer(true).value(), 1);
  EXPECT_EQ(fmt::format("{:#}", outer(false).error()), "check: nope");
  EXPECT_EQ(outer(false).error().contexts(), std::vector<std::string>{"check"});
}

}  // namespace
}  // namespace qn
