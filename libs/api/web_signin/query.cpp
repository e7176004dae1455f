/*
 * Walks a raw query pair by pair and decodes each part only after splitting, so "%26" or "%3D"
 * ends up inside a value instead of acting as a separator.
 */
#include "api/web_signin/query.hpp"

#include "base/bytes.hpp"
#include "base/text.hpp"

namespace qn::api::web_signin {

std::optional<QueryPair> QueryPairs::next() {
  while (!rest_.empty()) {
    const auto amp = rest_.find('&');
    const std::string_view piece = rest_.substr(0, amp);
    // Advances before the piece is looked at, so skipping an empty one still makes progress.
    rest_ = amp == std::string_view::npos ? std::string_view() : rest_.substr(amp + 1);
    if (piece.empty()) {
      continue;
    }
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      return QueryPair{form_decode(piece), ""};
    }
    return QueryPair{form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1))};
  }
  return std::nullopt;
}

QueryPairs parse_query(std::string_view query) { return QueryPairs(query); }

std::string form_decode(std::string_view raw) {
  // Collects bytes first, since one character may span several escapes: "%C3%A9" is a single
  // letter.
  Bytes bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      bytes.push_back(' ');
      continue;
    }
    // Both digits must be there: in "a%4" the "%" at index 1 fails 3 < 3 and is kept.
    if (c == '%' && i + 2 < raw.size()) {
      if (const auto byte = decode_hex(raw.substr(i + 1, 2))) {
        bytes.push_back(byte->front());
        i += 2;
        continue;
      }
    }
    bytes.push_back(static_cast<std::uint8_t>(c));
  }
  return utf8_lossy(bytes);
}

}  // namespace qn::api::web_signin
