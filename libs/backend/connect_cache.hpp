#pragma once

// The cache file of a country's connect record.

#include <optional>
#include <string>
#include <string_view>

namespace qn::backend {

// "connect-{country}.json" for a code of 1 to 8 ASCII letters, digits, '_' or
// '-'; none for anything else, since the code comes from outside and must not
// name another file.
std::optional<std::string> connect_cache_name(std::string_view country);
// True for a name that connect_cache_name gives.
bool is_connect_cache_name(std::string_view name);

}  // namespace qn::backend
