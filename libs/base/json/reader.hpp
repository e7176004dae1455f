#pragma once

// The JSON pull reader: one pass over the bytes of a whole text, no document tree.
// Typed readers (codec.hpp, record.hpp) pull scalars and walk containers through it.
//
// A fault is found at a byte offset: the bytes consumed, or one more when the fault
// was found by looking at the next byte. Record rules raise faults without an offset;
// the container around them gives them the offset where it ended, and faults found
// while reading a buffered Value keep none.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/value.hpp"

namespace qn::json {

struct Fault {
  std::string message;
  std::optional<std::size_t> offset;
};

template <class T>
using Parsed = std::expected<T, Fault>;

inline std::unexpected<Fault> fail(std::string message) {
  return std::unexpected(Fault{std::move(message), std::nullopt});
}

// The record rules' messages.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `x`, expected one of `a`, `b`" ("expected `a`" for one name).
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "{n} elements in sequence", "1 element in sequence".
std::string elements_in_sequence(std::size_t count);

// The error of a read as the system shows it: "{message} at line {l} column {c}",
// or the message alone when it was found without a position.
struct ReadError {
  struct Position {
    std::size_t line;
    std::size_t column;
  };
  std::string message;
  std::optional<Position> position;

  // Line 1 + the line feeds before `offset`; column = bytes after the last of them.
  static ReadError at(const Fault& fault, std::string_view text);
  std::string text() const;
};

// A JSON number by kind: integers that fit 64 bits, everything else a float.
using Number = std::variant<std::uint64_t, std::int64_t, double>;
std::string describe(const Number& number);

class Reader {
 public:
  // Objects and arrays read into values nest at most depth_budget - 1 deep.
  static constexpr int depth_budget = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  // Skips JSON white space; the next byte, or none at the end of the text.
  std::optional<char> peek();
  void eat() { ++pos_; }
  std::size_t offset() const { return pos_; }

  Fault error(std::string message) const { return {std::move(message), pos_}; }
  Fault peek_error(std::string message) const {
    return {std::move(message), std::min(pos_ + 1, text_.size())};
  }
  // A fault without a position gets the current one.
  Fault fix(Fault fault) const {
    if (!fault.offset) {
      fault.offset = pos_;
    }
    return fault;
  }

  // The invalid-type fault for the value that stands next; a scalar is read to its
  // end first, so the fault stands after it (a syntax fault in it wins).
  Fault invalid_type_here(std::string_view expected);
  // The rest of true, false or null after its first byte.
  Parsed<void> literal(std::string_view rest);
  // A string after its opening quote; the view is valid until the next string read.
  Parsed<std::string_view> string_body();
  // A number whose sign (if any) was eaten.
  Parsed<Number> number(bool positive);
  // The number that stands next, or the invalid-type fault for `expected`.
  Parsed<Number> number_value(std::string_view expected);
  // The string that stands next, or the invalid-type fault for `expected`.
  Parsed<std::string_view> string_value(std::string_view expected);

  // One array or object whose opening byte peek() gave: takes a level of the budget
  // while open, runs `visit` after the opening byte, reads the close, and positions
  // an unpositioned fault of `visit` where the container ended.
  template <class T, class Visit>
  Parsed<T> container(Visit&& visit) {
    const bool is_array = text_[pos_] == '[';
    if (--depth_ == 0) {
      return std::unexpected(peek_error("recursion limit exceeded"));
    }
    eat();
    Parsed<T> ret = visit();
    ++depth_;
    Parsed<void> end = is_array ? end_array() : end_object();
    if (!ret) {
      return std::unexpected(fix(std::move(ret).error()));
    }
    if (!end) {
      return std::unexpected(std::move(end).error());
    }
    return ret;
  }
  // Inside an array: true when another element follows (its first byte peeked).
  Parsed<bool> next_element(bool& first);
  // Inside an object: the next key (valid until the next string read), or none at
  // the closing brace.
  Parsed<std::optional<std::string_view>> next_key(bool& first);
  Parsed<void> colon();

  // Skips one value of any depth without recursion and without budget; it must
  // still be well-formed.
  Parsed<void> skip_value();
  // One value, under the budget.
  Parsed<Value> value();
  // Only white space may follow.
  Parsed<void> end();

 private:
  Parsed<void> end_array();
  Parsed<void> end_object();
  Parsed<void> escape();
  Parsed<std::uint16_t> hex_escape();
  Parsed<void> skip_string();
  Parsed<void> skip_number();
  Parsed<Value> container_value();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = depth_budget;
  std::string scratch_;
};

// Reads one value of type T from a whole text by T's codec (codec.hpp).
template <class T>
struct Codec;

}  // namespace qn::json

template <>
struct fmt::formatter<qn::json::ReadError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const qn::json::ReadError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
