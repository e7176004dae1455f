/*
 * Supplies the defaults that StartParams' member initialisers call, and checks a filled
 * StartParams before use. The character predicates feed all_of, which is_host and validate combine
 * with length limits. Validation stops at the first failure and returns its fixed text through
 * bad, so the offending value never appears in the error.
 */
#include "engine/start_params.hpp"

#include <algorithm>
#include <string_view>

namespace qn::engine {

namespace {

// The checks compare bytes: every byte of a non-ASCII character is 0x80 or above,
// so such a character fails every class whatever its length.
bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_host_char(char c) { return is_letter_or_digit(c) || c == '-' || c == '.' || c == ':'; }
bool is_key_char(char c) {
  return is_letter_or_digit(c) || c == '+' || c == '-' || c == '/' || c == '=' || c == '_';
}
bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Printable ASCII without the space: a path holding a space, tab or line break fails.
bool is_path_char(char c) { return c >= '!' && c <= '~'; }

template <class Pred>
bool all_of(std::string_view text, Pred pred) {
  return std::all_of(text.begin(), text.end(), pred);
}

// The colon in the host class lets an IPv6 literal such as ::1 through, but not in brackets.
bool is_host(std::string_view text) {
  return !text.empty() && text.size() <= 253 && all_of(text, is_host_char);
}

Error bad(std::string_view message) {
  return Error::io(IoKind::InvalidInput, std::string(message));
}

}  // namespace

std::vector<std::string> default_dns() { return {"1.1.1.1", "1.0.0.1"}; }
std::string default_flow() { return "xtls-rprx-vision"; }
std::string default_fingerprint() { return "chrome"; }

Result<void> StartParams::validate() const {
  if (!is_host(server)) {
    return bad("bad server");
  }
  if (port == 0) {
    return bad("bad port");
  }
  // The dashes' positions are not examined.
  if (uuid.size() != 36 || !all_of(uuid, [](char c) { return is_hex_digit(c) || c == '-'; })) {
    return bad("bad uuid");
  }
  if (!is_host(sni)) {
    return bad("bad sni");
  }
  if (public_key.empty() || public_key.size() > 64 || !all_of(public_key, is_key_char)) {
    return bad("bad public key");
  }
  // An empty short id passes, as all_of holds for empty text.
  if (short_id.size() > 16 || !all_of(short_id, is_hex_digit)) {
    return bad("bad short id");
  }
  // Both bounds are themselves accepted.
  if (mtu < 576 || mtu > 9000) {
    return bad("bad mtu");
  }
  // The checks below dereference probe, so they must stay after this return.
  if (!probe) {
    return {};
  }
  if (!is_host(probe->host) || probe->port == 0) {
    return bad("bad probe target");
  }
  const std::string_view path = probe->path;
  // The empty test comes first because front() on an empty view is undefined.
  if (path.empty() || path.front() != '/' || path.size() > 256 || !all_of(path, is_path_char)) {
    return bad("bad probe path");
  }
  return {};
}

}  // namespace qn::engine
