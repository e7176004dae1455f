#pragma once

// The helper protocol's line codec: every message travels as its compact JSON object
// and one line feed. Pure functions, callable from any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "helper/messages.hpp"

namespace qn::helper {

// The longest line the decoders take, as the caller passes it.
inline constexpr std::size_t max_line_bytes = 16 * 1024 * 1024;

// The message's line, line feed included. Writing these types cannot fail.
std::string encode_command(const HelperCommand& command);
std::string encode_event(const HelperEvent& event);

// One received line, with or without its line feed. The error's text is the reader's
// message: "line too long", or a JSON or record message, positioned (" at line 1
// column 9", counted in the line without its trailing white space) when it was found
// while the line was read, and without a position when the variant's buffered fields
// failed.
Result<HelperCommand> decode_command_line(std::string_view line);
Result<HelperEvent> decode_event_line(std::string_view line);

}  // namespace qn::helper
