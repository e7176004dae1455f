#pragma once

// The query of the callback request, read the way an HTML form encodes it.

#include <optional>
#include <string>
#include <string_view>

namespace qn::api::web_signin {

struct QueryPair {
  std::string key;  // decoded
  std::string value;
  friend bool operator==(const QueryPair&, const QueryPair&) = default;
};

// The pairs of a query in order: pieces between "&" (empty ones skipped), each
// split at its first "=" (none: an empty value). Holds a view of the query, which
// must outlive it.
class QueryPairs {
 public:
  explicit QueryPairs(std::string_view query) : rest_(query) {}
  // The next pair; none once the query is used up.
  std::optional<QueryPair> next();

 private:
  std::string_view rest_;
};

QueryPairs parse_query(std::string_view query);

// "+" is a space and "%" with two hexadecimal digits the byte they spell; any other
// "%" stays as it is. Invalid UTF-8 in the result becomes U+FFFD.
std::string form_decode(std::string_view raw);

}  // namespace qn::api::web_signin
