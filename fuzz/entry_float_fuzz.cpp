// The float grammar of the command line's --width and --height. What it takes
// must read to the value std::from_chars reads from the same text (out of range:
// an infinity or a value below the normal range) and print back to text it reads
// to the same bits; what it refuses from_chars must not read whole, apart from
// the forms the grammar leaves out on purpose.

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/bytes.hpp"
#include "entry/args.hpp"
#include "support/fuzz.hpp"

namespace {

bool same_float(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorvanet::entry::parse_f32;
  const std::string_view text = qn::as_text({data, size});
  const auto parsed = parse_f32(text);

  // from_chars takes no '+'.
  const std::string_view body = text.starts_with('+') ? text.substr(1) : text;
  float value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  const bool whole = end == body.data() + body.size() && ec != std::errc::invalid_argument;

  if (!parsed) {
    const std::string error = parsed.error().full();
    QN_FUZZ_CHECK(
        error == (text.empty() ? "cannot parse float from empty string" : "invalid float literal"));
    // "+-1" and "nan(...)" are left out on purpose; hex is no form of from_chars'
    // general format.
    const bool left_out =
        body.starts_with('+') || body.starts_with('-') || body.find('(') != std::string_view::npos;
    QN_FUZZ_CHECK(!whole || left_out);
    return 0;
  }
  QN_FUZZ_CHECK(whole);
  if (ec == std::errc::result_out_of_range) {
    QN_FUZZ_CHECK(std::isinf(*parsed) || std::fabs(*parsed) < std::numeric_limits<float>::min());
  } else {
    QN_FUZZ_CHECK(same_float(*parsed, value));
  }
  const auto again = parse_f32(fmt::format("{}", *parsed));
  QN_FUZZ_CHECK(again.has_value() && same_float(*again, *parsed));
  return 0;
}
