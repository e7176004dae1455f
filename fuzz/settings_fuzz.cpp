// The settings file, which the user may have edited. Settings that read write
// back to a file that reads to the same file.

#include "store/config.hpp"
#include "support/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto config = quorvanet::store::parse_config(qn::as_text({data, size}));
  if (!config) {
    return 0;
  }
  const std::string written = quorvanet::store::config_text(*config);
  const auto again = quorvanet::store::parse_config(written);
  QN_FUZZ_CHECK(again.has_value());
  QN_FUZZ_CHECK(quorvanet::store::config_text(*again) == written);
  return 0;
}
