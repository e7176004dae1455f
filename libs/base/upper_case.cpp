/*
 * Upper-cases UTF-8 text through ICU's UnicodeString, using the root locale so the user's language
 * has no effect.
 */
#include "base/upper_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace qn {

std::string to_upper(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  u.toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace qn
