#include "helper/line_codec.hpp"

#include "base/json/codec.hpp"
#include "base/text.hpp"

namespace qn::helper {
namespace {

template <class T>
std::string encode(const T& message) {
  std::string line = json::to_text(message);
  line += '\n';
  return line;
}

template <class T>
Result<T> decode(std::string_view line) {
  // Measured before anything is trimmed.
  if (line.size() > max_line_bytes) {
    return Error::typed(json::ReadError{"line too long", std::nullopt});
  }
  // Any Unicode white space at the end; before the value only JSON's own.
  return json::from_text<T>(trim_end_white_space(line));
}

}  // namespace

std::string encode_command(const HelperCommand& command) { return encode(command); }
std::string encode_event(const HelperEvent& event) { return encode(event); }

Result<HelperCommand> decode_command_line(std::string_view line) {
  return decode<HelperCommand>(line);
}
Result<HelperEvent> decode_event_line(std::string_view line) { return decode<HelperEvent>(line); }

}  // namespace qn::helper
