// The journal file left by an earlier run. A journal that reads writes back to
// text that reads to the same entries.

#include "base/json/codec.hpp"
#include "net/journal.hpp"
#include "support/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto doc = qn::net::parse_journal({data, size});
  if (!doc) {
    return 0;
  }
  const std::string written = qn::json::to_text(*doc);
  const auto again = qn::net::parse_journal(qn::as_bytes(written));
  QN_FUZZ_CHECK(again.has_value());
  QN_FUZZ_CHECK(qn::json::to_text(*again) == written);
  return 0;
}
