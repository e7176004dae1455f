// A line from the other process of the helper protocol, read as a command and as
// an event. A decoded message encodes to a line that decodes to the same message.

#include "base/bytes.hpp"
#include "helper/line_codec.hpp"
#include "support/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = qn::as_text({data, size});
  if (const auto command = qn::helper::decode_command_line(line)) {
    const std::string encoded = qn::helper::encode_command(*command);
    const auto again = qn::helper::decode_command_line(encoded);
    QN_FUZZ_CHECK(again.has_value() && *again == *command);
  }
  if (const auto event = qn::helper::decode_event_line(line)) {
    const std::string encoded = qn::helper::encode_event(*event);
    const auto again = qn::helper::decode_event_line(encoded);
    QN_FUZZ_CHECK(again.has_value() && *again == *event);
  }
  return 0;
}
