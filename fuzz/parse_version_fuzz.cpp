// Program versions the tunnel service reports. The input is two texts split at
// the first newline. A version that parses starts with a digit and prints back
// to "a.b.c" that parses to it; of two that parse, at most one is older.

#include <fmt/format.h>

#include "backend/version.hpp"
#include "base/bytes.hpp"
#include "support/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qn::backend::parse_version;
  using qn::backend::version_older;
  const std::string_view input = qn::as_text({data, size});
  const auto newline = input.find('\n');
  const std::string_view a = input.substr(0, newline);
  const std::string_view b = newline == std::string_view::npos ? "" : input.substr(newline + 1);

  const auto version = parse_version(a);
  if (version) {
    QN_FUZZ_CHECK(a.front() >= '0' && a.front() <= '9');
    const auto [major, minor, patch] = *version;
    QN_FUZZ_CHECK(parse_version(fmt::format("{}.{}.{}", major, minor, patch)) == version);
    QN_FUZZ_CHECK(!version_older(a, a));
  }
  if (version && parse_version(b)) {
    QN_FUZZ_CHECK(!(version_older(a, b) && version_older(b, a)));
  }
  return 0;
}
