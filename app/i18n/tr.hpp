#pragma once

// Every text the client shows, looked up by key in the UI language at draw time.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "entry/args.hpp"
#include "i18n/table.hpp"

namespace quorvanet::i18n {

using entry::Lang;

// The English and the Russian table; read-only once built.
class Translations {
 public:
  Translations(Table en, Table ru) : en_(std::move(en)), ru_(std::move(ru)) {}

  // The text of `key` in `lang`, else in English, else the key itself (logged at
  // DEBUG). Valid for the life of the process; allocates nothing for a known key.
  std::string_view tr(Lang lang, std::string_view key) const;
  // The form of `key` for the CLDR plural category of |n|, with "{0}" filled by n
  // (its sign kept). Falls back to "other", then to English, then to the key; never
  // logs.
  std::string plural(Lang lang, std::string_view key, std::int64_t n) const;

 private:
  const Table& table_of(Lang lang) const { return lang == Lang::Ru ? ru_ : en_; }

  Table en_;
  Table ru_;
};

// The built-in tables, read on first use; "{site}" in their texts is already the
// host of the service's web site.
const Translations& builtin_translations();

inline std::string_view tr(Lang lang, std::string_view key) {
  return builtin_translations().tr(lang, key);
}
inline std::string plural(Lang lang, std::string_view key, std::int64_t n) {
  return builtin_translations().plural(lang, key, n);
}

// Replaces "{0}" by args[0], then "{1}" by args[1], ... in the growing result, so a
// "{1}" put in by args[0] is itself replaced; placeholders beyond args stay.
std::string format_args_i18n(std::string_view text, std::span<const std::string_view> args);
inline std::string format_args_i18n(std::string_view text,
                                    std::initializer_list<std::string_view> args) {
  return format_args_i18n(text, std::span(args.begin(), args.size()));
}

}  // namespace quorvanet::i18n
