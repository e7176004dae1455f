/*
 * Parses a translation file into plain strings and plural forms. Both sections go through
 * texts_of(), which reads one flat map of texts; the plurals section calls it once per key. The
 * first value of the wrong kind fails the whole load.
 */
#include "i18n/table.hpp"

#include "store/toml_read.hpp"

namespace quorvanet::i18n {
namespace {

qn::Result<qn::TextMap<std::string>> texts_of(const toml::node& node, std::string_view key) {
  const auto* table = node.as_table();
  if (table == nullptr) {
    return store::wrong_kind(node, "a map", key);
  }
  qn::TextMap<std::string> texts;
  texts.reserve(table->size());
  for (const auto& [name, value] : *table) {
    texts.emplace(name.str(), QN_TRY(store::text_of(value, name.str())));
  }
  return texts;
}

qn::Result<Table> read_table(std::string_view text) {
  const toml::table document = QN_TRY(store::parse_toml(text));
  Table table;
  // An absent section is no error and leaves its map empty.
  if (const auto* strings = document.get("strings")) {
    table.strings = QN_TRY(texts_of(*strings, "strings"));
  }
  if (const auto* plurals = document.get("plurals")) {
    const auto* keys = plurals->as_table();
    if (keys == nullptr) {
      return store::wrong_kind(*plurals, "a map", "plurals");
    }
    // One level deeper than the strings: each key holds its own map from category to text.
    for (const auto& [key, categories] : *keys) {
      table.plurals.emplace(key.str(), QN_TRY(texts_of(categories, key.str())));
    }
  }
  return table;
}

}  // namespace

qn::Result<Table> load_table(std::string_view name, std::string_view text) {
  return read_table(text).context(std::string(name));
}

}  // namespace quorvanet::i18n
