/*
 * Turns what toml++ returns or throws into the qn::Result and qn::Error values callers work with.
 * A document goes through parse_toml first; text_of then takes a string out of one node, or hands
 * the node to wrong_kind, which words the mistake with describe. No state is kept between calls.
 */
#include "store/toml_read.hpp"

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/text.hpp"

namespace quorvanet::store {
namespace {

// What a value is, in the words of the JSON record readers' messages.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return fmt::format("string {}", qn::debug_str(node.as_string()->get()));
    case toml::node_type::integer:
      return qn::json::describe(qn::json::Number{node.as_integer()->get()});
    case toml::node_type::floating_point:
      return qn::json::describe(qn::json::Number{node.as_floating_point()->get()});
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    // Dates, times and date-times all end up here under one word.
    default:
      return "datetime";
  }
}

}  // namespace

qn::Error invalid_data(std::string message) {
  return qn::Error::io(qn::IoKind::InvalidData, std::move(message));
}

qn::Result<toml::table> parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return invalid_data(fmt::format("{} at line {} column {}", e.description(),
                                    e.source().begin.line, e.source().begin.column));
  }
}

qn::Error wrong_kind(const toml::node& node, std::string_view expected, std::string_view key) {
  return invalid_data(
      fmt::format("{} for key `{}`", qn::json::invalid_type(describe(node), expected), key));
}

qn::Result<std::string> text_of(const toml::node& node, std::string_view key) {
  // as_string is null for every other kind, so nothing is converted: the integer 5 is an error,
  // not "5".
  if (const auto* s = node.as_string()) {
    return s->get();
  }
  return wrong_kind(node, "a string", key);
}

}  // namespace quorvanet::store
