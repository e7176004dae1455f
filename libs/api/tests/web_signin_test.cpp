// The pure parts of the browser sign-in: the PKCE pair, the sign-in page address,
// the callback query's decoding and the escaping of the result page's texts.

#include <gtest/gtest.h>

#include <set>

#include "api/web_signin/callback.hpp"
#include "api/web_signin/pkce.hpp"
#include "api/web_signin/query.hpp"
#include "api/web_signin/sign_in.hpp"

namespace qn::api::web_signin {
namespace {

// Checks the steps of the browser sign-in that need no socket, in the order data passes through
// them. PkcePair::generate turns random bytes into a verifier and its challenge, desktop_auth_url
// puts the challenge into the page's address, form_decode and parse_query read the query that
// comes back, and html_escape prepares the texts of the result page. The random source is passed
// in, so fixed bytes make a pair predictable. The tests share no state.
TEST(WebSignIn, ChallengeIsTheUnpaddedBase64UrlOfSha256) {
  // RFC 7636 appendix B.
  EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(WebSignIn, VerifierDrawsUniformlyFromTheUnreservedSet) {
  // 0xFFFFFFFF lies above the last multiple of 66 and is drawn again; 65 and 66
  // map to the last and the first character.
  FixedRandom fixed({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 65, 0, 0, 0, 66});
  const PkcePair pair = PkcePair::generate(fixed);
  std::string want;
  // Each round of the twelve bytes gives one rejected word and two characters, and the bytes
  // repeat, so 32 rounds fill the 64 characters.
  for (int i = 0; i < 32; ++i) {
    want += "~A";
  }
  EXPECT_EQ(pair.verifier, want);
  EXPECT_EQ(pair.challenge, s256_challenge(want));

  OsRandom random;
  std::set<char> seen;
  // 200 verifiers make 12800 draws, about 194 for each of the 66 characters, so one missing by
  // chance is out of the question.
  for (int i = 0; i < 200; ++i) {
    const PkcePair p = PkcePair::generate(random);
    ASSERT_EQ(p.verifier.size(), 64u);
    // A 32-byte digest takes 44 base64 characters with its padding sign, 43 without.
    ASSERT_EQ(p.challenge.size(), 43u);
    seen.insert(p.verifier.begin(), p.verifier.end());
  }
  EXPECT_EQ(std::string(seen.begin(), seen.end()),
            "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
}

TEST(WebSignIn, DesktopAuthUrlDropsTrailingSlashes) {
  for (const char* base :
       {"https://web.example", "https://web.example/", "https://web.example///"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(desktop_auth_url(base, 49152, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"),
              "https://web.example/auth/desktop/?port=49152&challenge="
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  }
  // The challenge goes through the query encoding, whatever it holds.
  EXPECT_EQ(desktop_auth_url("https://w.example", 1, "a b&c"),
            "https://w.example/auth/desktop/?port=1&challenge=a%20b%26c");
}

TEST(WebSignIn, FormDecodeKeepsWhatIsNoEscape) {
  struct Case {
    std::string raw;
    std::string want;
  };
  // A percent sign without two hex digits stays, and reading resumes right after it, so "%%41"
  // gives "%A". UTF-8 is checked after unescaping: %C3%A9 joins into one letter, a lone %C3
  // becomes U+FFFD.
  const Case cases[] = {
      {"a+b", "a b"},     {"%41%62%2b", "Ab+"}, {"100%", "100%"},     {"%4", "%4"},
      {"%zz%41", "%zzA"}, {"%%41", "%A"},       {"a%4", "a%4"},       {"%C3%A9", "\u00e9"},
      {"%FF", "\uFFFD"},  {"%C3", "\uFFFD"},    {"\xFFx", "\uFFFDx"}, {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(form_decode(c.raw), c.want);
  }
}

TEST(WebSignIn, ParseQueryGivesDecodedPairsInOrder) {
  struct Case {
    std::string query;
    std::vector<QueryPair> want;
  };
  // Splitting comes before decoding, so %26 and %3D stay inside their key or value. Only the first
  // "=" parts a pair, empty pieces are skipped, and repeated keys are kept in order.
  const Case cases[] = {
      {"", {}},
      {"&&", {}},
      {"gr%61nt=abc", {{"grant", "abc"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"key", {{"key", ""}}},
      {"=v&k=", {{"", "v"}, {"k", ""}}},
      {"x=1&&y=2&x=3", {{"x", "1"}, {"y", "2"}, {"x", "3"}}},
      {"a+b=c+d&e%26f=g%3Dh", {{"a b", "c d"}, {"e&f", "g=h"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<QueryPair> got;
    QueryPairs pairs = parse_query(c.query);
    while (auto pair = pairs.next()) {
      got.push_back(std::move(*pair));
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(WebSignIn, HtmlEscapeReplacesAmpersandFirst) {
  EXPECT_EQ(html_escape("a < b && c > d"), "a &lt; b &amp;&amp; c &gt; d");
  // Text that looks escaped is escaped again, so the page shows it literally.
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(html_escape("\"quoted\" 'x' é"), "\"quoted\" 'x' é");
}

TEST(WebSignIn, ErrorDisplayTexts) {
  EXPECT_EQ(fmt::format("{}", WebSignInError(WebSignInError::Cancelled{})), "cancelled");
  EXPECT_EQ(fmt::format("{}", WebSignInError(WebSignInError::TimedOut{})), "timed out");
  EXPECT_EQ(fmt::format("{}", WebSignInError(WebSignInError::Denied{"conflict"})),
            "denied: conflict");
  // Io prints its text bare, while Denied puts a prefix before it.
  EXPECT_EQ(fmt::format("{}", WebSignInError(WebSignInError::Io{"could not open the browser"})),
            "could not open the browser");
}

}  // namespace
}  // namespace qn::api::web_signin
