/*
 * Tests the building blocks of the ad-block list without network or cache files: splitting a text
 * into domains, inflating a gzip body under a size cap, and deciding from its age whether a cached
 * list is stale. The routing list's age rule is tested beside it because the two differ at exactly
 * one second.
 */
#include <gtest/gtest.h>

#include "backend/adblock_domains.hpp"
#include "backend/gunzip.hpp"
#include "backend/list_freshness.hpp"
#include "support/gzip.hpp"

namespace qn::backend {
namespace {

using Texts = std::vector<std::string>;
using testing::gzip;

TEST(AdblockDomains, OneDomainALine) {
  struct Case {
    const char* name;
    std::string_view text;
    Texts want;
  };
  // Lower-casing touches ASCII letters alone: the capital A with dots stays while "Example" beside
  // it becomes "example". A comment or hosts-style line is kept whole as one entry.
  const Case cases[] = {
      {"crlf, blank and framed lines",
       "Example.COM\r\n\r\n  ads.example.net \t\n",
       {"example.com", "ads.example.net"}},
      {"last line without newline", "a.example\nB.example", {"a.example", "b.example"}},
      {"unicode blanks trimmed, letters kept",
       "\u3000\u00C4d.Example\u00A0\n",
       {"\u00C4d.example"}},
      {"no other filtering", "# comment\n0.0.0.0 X.example\n", {"# comment", "0.0.0.0 x.example"}},
      {"only blanks", " \r\n\t\n\n", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_adblock_domains(c.text), c.want);
    // The quick check must agree with the parser on whether a text holds at least one entry.
    EXPECT_EQ(has_adblock_domain(c.text), !c.want.empty());
  }
}

TEST(Gunzip, InflatesOneMemberUpToTheLimit) {
  const std::string content = "ads.example\ntrack.example\n";
  const std::string body = gzip(content);
  EXPECT_EQ(gunzip(body, kAdblockInflateLimit), content);
  // Bytes after the first member are ignored, not treated as an error.
  EXPECT_EQ(gunzip(body + "trailing", kAdblockInflateLimit), content);
  EXPECT_EQ(gunzip(gzip(""), 0), "");

  const std::string big(200'000, 'a');  // several output chunks
  const std::string big_body = gzip(big);
  EXPECT_EQ(gunzip(big_body, big.size()), big);
  // The limit is inclusive, and a body one byte over it gives no result at all, not a shortened
  // one.
  EXPECT_EQ(gunzip(big_body, big.size() - 1), std::nullopt);
  EXPECT_EQ(gunzip(gzip("abc"), 3), "abc");
  EXPECT_EQ(gunzip(gzip("abcd"), 3), std::nullopt);
}

TEST(Gunzip, ItsBufferNeverOutgrowsTheCap) {
  // A cap between two doublings, where growing by doubling would pass it.
  constexpr std::size_t kCap = 3'000'000;
  // 3,000,000 lies between 2,097,152 and 4,194,304, so a buffer doubled from a power of two would
  // end at the larger figure.
  const std::string full(kCap, 'a');
  const auto out = gunzip(gzip(full), kCap);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), full.size());
  // The cap and the one byte that shows a longer body.
  EXPECT_LE(out->capacity(), kCap + 1);
}

TEST(Gunzip, RejectsWhatIsNotOneWholeMember) {
  const std::string body = gzip("ads.example\n");
  std::string bad_crc = body;
  // A gzip member ends with four bytes of CRC and four of length, so size - 8 is the first CRC
  // byte and size - 1 the last length byte.
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  std::string bad_length = body;
  bad_length[bad_length.size() - 1] ^= 0x01;
  struct Case {
    const char* name;
    std::string body;
  };
  // Ten bytes are the fixed gzip header with no data after it; cutting four from the end removes
  // the length field.
  const Case cases[] = {
      {"plain text", "ads.example\n"},
      {"empty", ""},
      {"header only", body.substr(0, 10)},
      {"cut short", body.substr(0, body.size() - 4)},
      {"bad crc", bad_crc},
      {"bad length", bad_length},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gunzip(c.body, kAdblockInflateLimit), std::nullopt);
  }
}

TEST(ListFreshness, RoutingStaleOnTheSeventhDayAdblockAfterIt) {
  using std::chrono::seconds;
  const auto at = [](long long s) { return std::chrono::system_clock::time_point(seconds(s)); };
  struct Case {
    const char* name;
    std::chrono::system_clock::time_point now;
    std::uint64_t fetched_at;
    bool routing_stale;
    bool adblock_stale;
  };
  // The limit is 7 x 86,400 = 604,800 seconds: routing is stale from that age on, ad-block one
  // second later. A fetch time of 0 is an ordinary time, stale here because 1,000,000 exceeds the
  // limit. A fetch time after the clock must not wrap round into a huge age.
  const Case cases[] = {
      {"just fetched", at(1'000'000), 1'000'000, false, false},
      {"age 604799", at(1'604'799), 1'000'000, false, false},
      {"age 604800", at(1'604'800), 1'000'000, true, false},
      {"age 604801", at(1'604'801), 1'000'000, true, true},
      {"fetched in the future", at(1'000'000), 9'000'000, false, false},
      {"never fetched", at(1'000'000), 0, true, true},
      {"clock before 1970", at(-5), 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(routing_list_stale(c.now, c.fetched_at), c.routing_stale);
    EXPECT_EQ(adblock_list_stale(c.now, c.fetched_at), c.adblock_stale);
  }
}

}  // namespace
}  // namespace qn::backend
