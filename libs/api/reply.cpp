/*
 * Turns replies that bring no payload into Http errors; decode_reply calls failure_reply outside
 * 2xx and empty_envelope within it.
 */
#include "api/reply.hpp"

#include "base/text.hpp"

namespace qn::api {

namespace {

constexpr std::size_t kPlainBodyChars = 200;

// The first `n` characters of a UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted.
    const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // For n = 2, "aéb" is cut at byte 3, where the third character starts, giving "aé".
    if (starts_char && count++ == n) {
      return text.substr(0, i);
    }
  }
  return text;
}

}  // namespace

ApiError::Http failure_reply(const Reply& reply) {
  // The service's own error text wins over the raw body.
  if (auto envelope = UntypedEnvelope::deserialize(reply.body); envelope && envelope->error) {
    return {reply.status, std::move(*envelope->error)};
  }
  const std::string_view trimmed = trim_white_space(reply.body);
  if (!trimmed.empty() && !trimmed.starts_with('<')) {
    return {reply.status, std::string(first_chars(trimmed, kPlainBodyChars))};
  }
  return {reply.status, fmt::format("HTTP {}", reply.status)};  // empty, or an HTML page
}

ApiError::Http empty_envelope(std::uint16_t status, std::optional<std::string> error) {
  return {status, error ? std::move(*error) : std::string("Request failed")};
}

}  // namespace qn::api
