/*
 * Picks a host name out of a flow's first bytes and tells whether waiting for more could help. The
 * flow's task calls these functions again on its whole buffer after each chunk, so they keep no
 * state and parse from byte 0 every time. The TLS parser walks a ClientHello by its length fields,
 * while the HTTP one searches a lower-cased copy of the text.
 */
#include "engine/tcp_sniff.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/text.hpp"

namespace qn::engine {
namespace {

constexpr std::uint8_t kHandshakeRecord = 22;
constexpr std::uint8_t kClientHello = 1;
constexpr std::uint16_t kServerNameExtension = 0;
constexpr std::uint8_t kHostName = 0;
// Enough for the longest tokens in kMethods, which have 7 characters.
constexpr std::size_t kMethodPrefix = 8;
constexpr std::size_t kHostSearch = 2048;
// The flow's task stops waiting once it holds more than 4095 bytes, so a head that is still being
// waited for is searched whole.
constexpr std::size_t kHeaderEndSearch = 4096;

constexpr std::array<std::string_view, 9> kMethods = {
    "GET ", "PUT ", "POST ", "HEAD ", "PATCH ", "TRACE ", "DELETE ", "OPTIONS", "CONNECT"};

// Big-endian: 0x01 0x02 gives 258. The caller must have checked that at + 1 is inside b.
std::size_t be16(ByteSpan b, std::size_t at) {
  return static_cast<std::size_t>(b[at]) << 8 | b[at + 1];
}

// Each byte as the character of the same code, in UTF-8; ASCII letters lower-cased.
std::string latin1_lower(ByteSpan bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const std::uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(ascii_lower(static_cast<char>(b)));
    } else {
      // Two UTF-8 bytes per high byte: 0xE9 becomes 0xC3 0xA9. The text can therefore be longer
      // than the input.
      out.push_back(static_cast<char>(0xC0 | b >> 6));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> sniff_tls_sni(ByteSpan b) {
  const std::size_t n = b.size();
  // Record header (5), handshake header (4), version (2), random (32): the
  // session id length sits at 43.
  if (n < 44 || b[0] != kHandshakeRecord || b[5] != kClientHello) {
    return std::nullopt;
  }
  const std::size_t session_id = b[43];
  // The two bytes of the cipher suites length sit at 44 and 45 past the session id, so both must
  // exist before be16 reads them.
  if (n < session_id + 46) {
    return std::nullopt;
  }
  const std::size_t suites = be16(b, 44 + session_id);
  const std::size_t m = 46 + session_id + suites;  // compression methods length
  if (m >= n) {
    return std::nullopt;
  }
  // Skips the methods length byte, the methods and the two-byte extensions length. With a 32-byte
  // session id, 32 bytes of suites and one method, m is 110 and e is 114, the extensions length
  // being at 112.
  std::size_t e = m + b[m] + 3;  // first extension
  if (n < e) {
    return std::nullopt;
  }
  // The declared extensions length may reach past what has arrived, so the walk stops at whichever
  // end comes first.
  const std::size_t limit = std::min(e + be16(b, e - 2), n);
  while (e + 4 <= limit) {
    const std::size_t type = be16(b, e);
    const std::size_t length = be16(b, e + 2);
    if (type != kServerNameExtension) {
      // Moves on by at least the 4 header bytes, so the loop ends even when an extension is empty.
      e += 4 + length;
      continue;
    }
    // List length (2), name type (1), name length (2), then the name.
    if (e + 6 >= n || b[e + 6] != kHostName || e + 9 > n) {
      return std::nullopt;
    }
    const std::size_t name_length = be16(b, e + 7);
    // A name that has not fully arrived gives nothing, rather than a shortened host that could
    // match another route.
    if (name_length == 0 || n < e + 9 + name_length) {
      return std::nullopt;
    }
    std::string name;
    name.reserve(name_length);
    for (std::size_t i = e + 9; i < e + 9 + name_length; ++i) {
      name.push_back(b[i] >= 0x80 ? '?' : ascii_lower(static_cast<char>(b[i])));
    }
    return name;
  }
  return std::nullopt;
}

bool looks_like_http(ByteSpan bytes) {
  std::string prefix;
  for (const std::uint8_t b : bytes.first(std::min(bytes.size(), kMethodPrefix))) {
    prefix.push_back(b >= 0x80 ? '?' : static_cast<char>(b));
  }
  return std::any_of(kMethods.begin(), kMethods.end(), [&](std::string_view method) {
    return std::string_view(prefix).starts_with(method);
  });
}

std::optional<std::string> sniff_http_host(ByteSpan bytes) {
  if (bytes.size() < 16 || !looks_like_http(bytes)) {
    return std::nullopt;
  }
  const std::string text = latin1_lower(bytes.first(std::min(bytes.size(), kHostSearch)));
  // The leading line break keeps a header such as "X-Host:" from matching.
  constexpr std::string_view kHostLine = "\r\nhost:";
  const auto at = text.find(kHostLine);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  const auto start = at + kHostLine.size();
  const auto end = text.find("\r\n", start);
  // Without its line end the value may be cut short, so it is not used yet.
  if (end == std::string::npos) {
    return std::nullopt;
  }
  std::string_view value = trim_white_space(std::string_view(text).substr(start, end - start));
  // "example.com:8080" becomes "example.com"; without a colon, find gives npos and the value stays
  // whole.
  value = value.substr(0, value.find(':'));
  if (value.empty()) {
    return std::nullopt;
  }
  return std::string(value);
}

bool first_bytes_complete(ByteSpan bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) {
    return false;
  }
  if (bytes[0] == kHandshakeRecord) {
    // The record's length field sits at 3 and excludes the 5-byte header: a length of 512 needs
    // 517 bytes.
    return n >= 5 && n >= 5 + be16(bytes, 3);
  }
  if (looks_like_http(bytes)) {
    const auto head = bytes.first(std::min(n, kHeaderEndSearch));
    constexpr std::array<std::uint8_t, 4> kHeaderEnd = {'\r', '\n', '\r', '\n'};
    return std::search(head.begin(), head.end(), kHeaderEnd.begin(), kHeaderEnd.end()) !=
           head.end();
  }
  // Neither a handshake record nor a known method: the task decides at once instead of sitting out
  // its sniffing period.
  return true;
}

}  // namespace qn::engine
