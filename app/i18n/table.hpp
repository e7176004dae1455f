#pragma once

// One translation table, as read from en.toml or ru.toml.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/text_hash.hpp"

namespace quorvanet::i18n {

struct Table {
  qn::TextMap<std::string> strings;               // key -> text
  qn::TextMap<qn::TextMap<std::string>> plurals;  // plural key -> CLDR category -> text
};

// Reads the text of the file `name`; an error begins with the name ("ru.toml: ...
// at line 3 column 7"). A missing [strings] or [plurals] reads as empty; keys other
// than those two are skipped.
qn::Result<Table> load_table(std::string_view name, std::string_view text);

}  // namespace quorvanet::i18n
