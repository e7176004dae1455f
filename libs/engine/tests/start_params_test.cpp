/*
 * Pins down which start-up parameters are accepted, and the exact error text when they are not, in
 * two separate steps: checking field values and reading JSON. The first test takes a set of good
 * parameters, changes it per case and calls validate(). The second reads whole JSON texts and
 * compares the result with a struct built by hand, or the error with its full message, position
 * included. The two steps are independent: the reader accepts a uuid of "u", though validation
 * refuses letters outside hex.
 */
#include "engine/start_params.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/json/codec.hpp"

namespace qn::engine {
namespace {

// "/ppp..." of `size` bytes.
std::string path_of(std::size_t size) {
  // The size counts the leading slash, so path_of(1) is just "/". It must be at least 1, because
  // front() on an empty string is undefined.
  std::string path(size, 'p');
  path.front() = '/';
  return path;
}

// The baseline that each case changes. Port, mtu and probe keep their defaults, which therefore
// have to pass validation too. The uuid mixes letter cases and the key holds + / - and _ together,
// so narrowing either character set breaks the unchanged "valid" case.
StartParams valid() {
  StartParams p;
  p.server = "node.example.com";
  p.uuid = "01234567-89ab-cdef-0123-456789ABCDEF";
  p.sni = "www.example.com";
  p.public_key = "AbCd0123456789+/-_xyzXYZ0123456789abcdefgh";
  p.short_id = "0a1b";
  return p;
}

TEST(StartParams, ValidateChecksInOrder) {
  const ProbeSpec good_probe{"probe.example.com", 80, "/api/v1/ping/"};
  struct Case {
    const char* name;
    std::function<void(StartParams&)> change;
    const char* want;  // nullptr: valid
  };
  // Limits are tested from both sides: 253 and 254 for the server, 64 and 65 for the key, 16 and
  // 17 for the short id, 576 and 9000 for the mtu with their outer neighbours. The uuid of 36
  // dashes passes because dash positions are not checked, while 32 hex digits without dashes fail.
  const Case cases[] = {
      {"valid", [](StartParams&) {}, nullptr},
      {"server of 253 letters", [](StartParams& p) { p.server = std::string(253, 'a'); }, nullptr},
      {"server of 254 letters", [](StartParams& p) { p.server = std::string(254, 'a'); },
       "bad server"},
      {"empty server", [](StartParams& p) { p.server.clear(); }, "bad server"},
      {"bare IPv6 server", [](StartParams& p) { p.server = "2001:db8::1"; }, nullptr},
      {"bracketed IPv6 server", [](StartParams& p) { p.server = "[2001:db8::1]"; }, "bad server"},
      {"underscore in server", [](StartParams& p) { p.server = "my_node.example"; }, "bad server"},
      {"non-ASCII server",
       [](StartParams& p) {
         // The literal is split because a hex escape takes in every hex digit after it: joined,
         // \xb6 would swallow the "de" and no longer fit a char.
         p.server =
             "n\xc3\xb6"
             "de.example";
       },
       "bad server"},
      {"port 0", [](StartParams& p) { p.port = 0; }, "bad port"},
      {"uuid of 36 dashes", [](StartParams& p) { p.uuid = std::string(36, '-'); }, nullptr},
      {"uuid without dashes", [](StartParams& p) { p.uuid = "0123456789abcdef0123456789abcdef"; },
       "bad uuid"},
      {"uuid with a non-hex letter",
       [](StartParams& p) { p.uuid = "01234567-89ab-cdef-0123-456789abcdeg"; }, "bad uuid"},
      {"empty sni", [](StartParams& p) { p.sni.clear(); }, "bad sni"},
      {"sni with a space", [](StartParams& p) { p.sni = "www example"; }, "bad sni"},
      {"key ending in =", [](StartParams& p) { p.public_key = "abc="; }, nullptr},
      {"key of 64 characters", [](StartParams& p) { p.public_key = std::string(64, 'k'); },
       nullptr},
      {"key of 65 characters", [](StartParams& p) { p.public_key = std::string(65, 'k'); },
       "bad public key"},
      {"key with a space", [](StartParams& p) { p.public_key = "abc def"; }, "bad public key"},
      {"empty key", [](StartParams& p) { p.public_key.clear(); }, "bad public key"},
      {"empty short id", [](StartParams& p) { p.short_id.clear(); }, nullptr},
      {"short id of three digits", [](StartParams& p) { p.short_id = "abc"; }, nullptr},
      {"short id of 16 digits", [](StartParams& p) { p.short_id = std::string(16, 'F'); }, nullptr},
      {"short id of 17 digits", [](StartParams& p) { p.short_id = std::string(17, 'f'); },
       "bad short id"},
      {"short id with x", [](StartParams& p) { p.short_id = "0x12"; }, "bad short id"},
      {"mtu 575", [](StartParams& p) { p.mtu = 575; }, "bad mtu"},
      {"mtu 576", [](StartParams& p) { p.mtu = 576; }, nullptr},
      {"mtu 9000", [](StartParams& p) { p.mtu = 9000; }, nullptr},
      {"mtu 9001", [](StartParams& p) { p.mtu = 9001; }, "bad mtu"},
      {"good probe", [&](StartParams& p) { p.probe = good_probe; }, nullptr},
      {"probe port 0",
       [&](StartParams& p) {
         // The baseline sets no probe, so one is assigned before -> reaches into it. The same
         // holds for the probe cases below.
         p.probe = good_probe;
         p.probe->port = 0;
       },
       "bad probe target"},
      {"probe host with underscore",
       [&](StartParams& p) {
         p.probe = good_probe;
         p.probe->host = "a_b";
       },
       "bad probe target"},
      {"probe path /",
       [&](StartParams& p) {
         p.probe = good_probe;
         p.probe->path = path_of(1);
       },
       nullptr},
      {"probe path of 256 bytes",
       [&](StartParams& p) {
         p.probe = good_probe;
         // A slash and 255 letters, the longest path accepted.
         p.probe->path = path_of(256);
       },
       nullptr},
      {"probe path of 257 bytes",
       [&](StartParams& p) {
         p.probe = good_probe;
         p.probe->path = path_of(257);
       },
       "bad probe path"},
      {"empty probe path",
       [&](StartParams& p) {
         p.probe = good_probe;
         p.probe->path.clear();
       },
       "bad probe path"},
      {"probe path without /",
       [&](StartParams& p) {
         p.probe = good_probe;
         p.probe->path = "ping";
       },
       "bad probe path"},
      {"probe path with a space",
       [&](StartParams& p) {
         p.probe = good_probe;
         p.probe->path = "/a b";
       },
       "bad probe path"},
      {"probe path with non-ASCII",
       [&](StartParams& p) {
         p.probe = good_probe;
         p.probe->path = "/\xc3\xa9";
       },
       "bad probe path"},
      // Only the first failing check is reported.
      {"bad server and bad port",
       [](StartParams& p) {
         p.server.clear();
         p.port = 0;
       },
       "bad server"},
      {"bad short id and bad mtu",
       [](StartParams& p) {
         p.short_id = "zz";
         p.mtu = 1;
       },
       "bad short id"},
      {"bad mtu and bad probe",
       [&](StartParams& p) {
         p.mtu = 1;
         // Host, port and path are all bad here, yet the mtu is reported, since it is checked
         // before the probe.
         p.probe = ProbeSpec{"", 0, ""};
       },
       "bad mtu"},
      {"bad probe target and bad path",
       [](StartParams& p) {
         // The host is well formed, so port 0 alone makes the target bad, and that hides the empty
         // path.
         p.probe = ProbeSpec{"probe.example", 0, ""};
       },
       "bad probe target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so no change leaks into the next one.
    StartParams p = valid();
    c.change(p);
    const auto r = p.validate();
    if (c.want == nullptr) {
      EXPECT_TRUE(r) << fmt::format("{}", r.error());
    } else {
      // Must stay fatal and come first: error() is read on the next line and exists only on a
      // failed result.
      ASSERT_FALSE(r);
      EXPECT_EQ(fmt::format("{:#}", r.error()), c.want);
    }
  }
}

// Whole texts, as the self-test reads them: positions on every error.
TEST(StartParams, ReadFromWholeText) {
  // Port is left at its default, yet this must equal the array form below that spells out 443, so
  // changing the default breaks that case.
  StartParams minimal;
  minimal.server = "a";
  minimal.uuid = "u";
  minimal.sni = "s";
  minimal.public_key = "k";
  minimal.short_id = "ab";
  struct Case {
    std::string text;
    std::string want;  // "ok" or the error text
  };
  // Columns count from 1 and point at the offending token: in {"server":1} the 1 is the 11th
  // character. A missing field is reported at the closing brace, column 14. An array may stop
  // after its sixth element, but a thirteenth is trailing, at column 51.
  const Case cases[] = {
      {" {\"server\":\"a\",\"uuid\":\"u\",\"sni\":\"s\",\"public_key\":\"k\",\"short_id\":\"ab\"}"
       "\n",
       "ok"},
      {R"(["a",443,"u","s","k","ab"])", "ok"},
      {R"({"server":1})", "invalid type: integer `1`, expected a string at line 1 column 11"},
      {R"({"server":"a"})", "missing field `uuid` at line 1 column 14"},
      {"[]", "invalid length 0, expected struct StartParams with 12 elements at line 1 column 2"},
      {R"(["a",443,"u","s","k","ab","c","f",{},[],1400,null,1])",
       "trailing characters at line 1 column 51"},
      {R"({"server":"a","uuid":"u","sni":"s","public_key":"k","short_id":"ab"} x)",
       "trailing characters at line 1 column 70"},
      {"5", "invalid type: integer `5`, expected struct StartParams at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = json::from_text<StartParams>(c.text);
    if (c.want == "ok") {
      ASSERT_TRUE(got) << fmt::format("{}", got.error());
      EXPECT_TRUE(*got == minimal);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(fmt::format("{}", got.error()), c.want);
    }
  }

  // As an array, adblock is the sixth element, after five lists.
  RoutingSpec adblock;
  adblock.adblock = true;
  EXPECT_TRUE(json::from_text<RoutingSpec>("{}").value() == RoutingSpec{});
  EXPECT_TRUE(json::from_text<RoutingSpec>("[[],[],[],[],[],true]").value() == adblock);
  EXPECT_EQ(fmt::format("{}", json::from_text<RoutingSpec>("{\"adblock\":true}\nx").error()),
            "trailing characters at line 2 column 1");
  EXPECT_EQ(fmt::format("{}", json::from_text<RoutingSpec>(R"({"direct_exact":[1]})").error()),
            "invalid type: integer `1`, expected a string at line 1 column 18");
}

}  // namespace
}  // namespace qn::engine
