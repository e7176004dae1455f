#pragma once

// The language of the user's first preferred locale, for a start without a choice.

#include "base/environment.hpp"
#include "entry/args.hpp"

namespace quorvanet::i18n {

// The first non-empty of LANGUAGE (its first non-empty ':' entry), LC_ALL,
// LC_MESSAGES and LANG; Russian when it begins with "ru" in any case, else English.
entry::Lang detect_language(const qn::Environment& env = qn::process_environment());

}  // namespace quorvanet::i18n
