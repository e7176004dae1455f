#pragma once

// Reading TOML documents by the rules of the JSON records: the same words for a
// syntax error's place and for a value of the wrong kind. config.toml and the
// client's built-in tables read through these.

#include <toml++/toml.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quorvanet::store {

qn::Error invalid_data(std::string message);

// toml++'s description "at line {} column {}" when the text does not parse.
qn::Result<toml::table> parse_toml(std::string_view text);

// "invalid type: {found}, expected {expected} for key `{key}`".
qn::Error wrong_kind(const toml::node& node, std::string_view expected, std::string_view key);

qn::Result<std::string> text_of(const toml::node& node, std::string_view key);

}  // namespace quorvanet::store
