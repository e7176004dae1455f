/*
 * Parses the country file into a map from code to names and region. Each row is read by its form,
 * table or array, into the same three fields, and the first bad row fails the whole load. Codes
 * are kept as written, so the file must have them in upper case for the lookups to find them.
 */
#include "i18n/country_table.hpp"

#include <fmt/format.h>

#include <array>

#include "store/toml_read.hpp"

namespace quorvanet::i18n {
namespace {

// Runs parallel to kFieldNames, index by index. The order is also that of the elements in an array
// row, so changing it changes the file format.
constexpr std::array kFields{&CountryInfo::en, &CountryInfo::ru, &CountryInfo::region};
constexpr std::array<std::string_view, 3> kFieldNames{"en", "ru", "region"};
constexpr std::string_view kExpected = "struct CountryInfo";

qn::Result<CountryInfo> row_of_table(const toml::table& row, std::string_view code) {
  CountryInfo info;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const auto* value = row.get(kFieldNames[i]);
    if (value == nullptr) {
      return store::invalid_data(
          fmt::format("missing field `{}` for key `{}`", kFieldNames[i], code));
    }
    // The path names the value in an error: "US.en" here, "US[0]" for the first element of an
    // array row.
    info.*kFields[i] = QN_TRY(store::text_of(*value, fmt::format("{}.{}", code, kFieldNames[i])));
  }
  return info;
}

// Elements beyond the third are ignored.
qn::Result<CountryInfo> row_of_array(const toml::array& row, std::string_view code) {
  // Checked up front, so each get(i) below finds an element.
  if (row.size() < kFields.size()) {
    return store::invalid_data(
        fmt::format("invalid length {}, expected {} with {} elements for key `{}`", row.size(),
                    kExpected, kFields.size(), code));
  }
  CountryInfo info;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    info.*kFields[i] = QN_TRY(store::text_of(*row.get(i), fmt::format("{}[{}]", code, i)));
  }
  return info;
}

qn::Result<CountryInfo> row_of(const toml::node& node, std::string_view code) {
  if (const auto* row = node.as_table()) {
    return row_of_table(*row, code);
  }
  if (const auto* row = node.as_array()) {
    return row_of_array(*row, code);
  }
  return store::wrong_kind(node, kExpected, code);
}

qn::Result<CountryTable> read_countries(std::string_view text) {
  const toml::table document = QN_TRY(store::parse_toml(text));
  CountryTable countries;
  countries.reserve(document.size());
  for (const auto& [code, row] : document) {
    countries.emplace(code.str(), QN_TRY(row_of(row, code.str())));
  }
  return countries;
}

}  // namespace

// The file name is added here, once, for parse errors and row errors alike.
qn::Result<CountryTable> load_countries(std::string_view name, std::string_view text) {
  return read_countries(text).context(std::string(name));
}

}  // namespace quorvanet::i18n
