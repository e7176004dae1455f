/*
 * Gives JSON tests two plain structs, one nested in the other, whose json_record ties field names
 * to member pointers. Equality is defaulted, so a test can compare whole values.
 */
#pragma once

// Test records with every value type and every field kind.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"

namespace qn::json::test {

struct Inner {
  std::string name;
  std::optional<std::uint32_t> n;

  friend bool operator==(const Inner&, const Inner&) = default;
  static constexpr auto json_record =
      record<Inner>("Inner", required("name", &Inner::name), nullable("n", &Inner::n));
};

struct Sample {
  bool flag = false;
  std::string text;
  std::uint8_t u8 = 0;
  // The only number here that does not start at zero, so a kept initialiser can be told from a
  // plain zero.
  std::uint16_t u16 = 443;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
  std::vector<std::string> list;
  Inner inner;
  std::optional<Inner> maybe;
  // Optional like `maybe`, but listed as defaulted instead of nullable.
  std::optional<std::string> note;
  // Empty in a default-constructed Sample; "USD" stands only in json_record.
  std::string currency;

  friend bool operator==(const Sample&, const Sample&) = default;
  static constexpr auto json_record = record<Sample>(
      "Sample", required("flag", &Sample::flag), required("text", &Sample::text),
      defaulted("u8", &Sample::u8), defaulted("u16", &Sample::u16), defaulted("u32", &Sample::u32),
      defaulted("u64", &Sample::u64), defaulted("i64", &Sample::i64),
      defaulted("f64", &Sample::f64), defaulted("list", &Sample::list),
      defaulted("inner", &Sample::inner), nullable("maybe", &Sample::maybe),
      defaulted("note", &Sample::note), defaulted("currency", &Sample::currency, "USD"));
};

}  // namespace qn::json::test
