#pragma once

// How each value type is read and written: a Codec<T> gives `expected()` (the
// expected-description of its messages), `read(Reader&)` from text, `read(const
// Value&)` from a buffered value, and `write(Writer&, const T&)`. Booleans, texts,
// u8/u16/u32/u64/i64, f64, lists, optionals and Value are here; records are in
// record.hpp, internally tagged variants in tagged.hpp.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace qn::json {

// One value of type T that fills the whole text (white space around it allowed).
// The error's text ends with " at line {l} column {c}".
template <class T>
Result<T> from_text(std::string_view text) {
  Reader reader(text);
  auto value = Codec<T>::read(reader);
  if (!value) {
    return Error::typed(ReadError::at(value.error(), text));
  }
  if (auto end = reader.end(); !end) {
    return Error::typed(ReadError::at(end.error(), text));
  }
  return std::move(*value);
}
template <class T>
Result<T> from_text(ByteSpan bytes) {
  return from_text<T>(as_text(bytes));
}

// A value of type T from a buffered value, by the same rules; errors carry no position.
template <class T>
Result<T> from_value(const Value& value) {
  auto out = Codec<T>::read(value);
  if (!out) {
    return Error::typed(ReadError{std::move(out).error().message, std::nullopt});
  }
  return std::move(*out);
}

template <class T>
void write(Writer& writer, const T& value) {
  Codec<T>::write(writer, value);
}
template <class T>
std::string to_text(const T& value, Style style = Style::Compact) {
  std::string out;
  out.reserve(128);
  Writer writer(out, style);
  Codec<T>::write(writer, value);
  return out;
}

// The positioned fault of a value read that failed after its last byte.
template <class T>
Parsed<T> fixed(const Reader& reader, Parsed<T> value) {
  if (!value) {
    return std::unexpected(reader.fix(std::move(value).error()));
  }
  return value;
}

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static Parsed<bool> read(Reader& r) {
    const auto c = r.peek();
    if (!c) {
      return std::unexpected(r.peek_error("EOF while parsing a value"));
    }
    if (*c != 't' && *c != 'f') {
      return std::unexpected(r.invalid_type_here(expected()));
    }
    r.eat();
    QN_TRY(r.literal(*c == 't' ? "rue" : "alse"));
    return *c == 't';
  }
  static Parsed<bool> read(const Value& v) {
    if (const auto* b = v.get<bool>()) {
      return *b;
    }
    return fail(invalid_type(describe(v), expected()));
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static Parsed<std::string> read(Reader& r) {
    return std::string(QN_TRY(r.string_value(expected())));
  }
  static Parsed<std::string> read(const Value& v) {
    if (const auto* s = v.get<std::string>()) {
      return *s;
    }
    return fail(invalid_type(describe(v), expected()));
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <class T>
concept JsonInteger = std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
    std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t> ||
    std::same_as<T, std::int64_t>;

// A number read into an integer type: floats are of another type, integers outside
// the range have another value.
template <JsonInteger T>
Parsed<T> integer_from(const Number& number, std::string_view expected) {
  if (std::holds_alternative<double>(number)) {
    return fail(invalid_type(describe(number), expected));
  }
  if (const auto* u = std::get_if<std::uint64_t>(&number)) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return static_cast<T>(*u);
    }
  } else if (const auto i = std::get<std::int64_t>(number); std::is_signed_v<T>) {
    return static_cast<T>(i);
  }
  return fail(invalid_value(describe(number), expected));
}

// The number a value holds, if it is one.
std::optional<Number> number_of(const Value& value);

template <JsonInteger T>
struct Codec<T> {
  static std::string expected() {
    if constexpr (std::is_signed_v<T>) {
      return "i64";
    } else {
      return fmt::format("u{}", 8 * sizeof(T));
    }
  }
  static Parsed<T> read(Reader& r) {
    const auto n = QN_TRY(r.number_value(expected()));
    return fixed(r, integer_from<T>(n, expected()));
  }
  static Parsed<T> read(const Value& v) {
    if (auto n = number_of(v)) {
      return integer_from<T>(*n, expected());
    }
    return fail(invalid_type(describe(v), expected()));
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.i64(v);
    } else {
      w.u64(v);
    }
  }
};

template <>
struct Codec<double> {
  static std::string expected() { return "f64"; }
  static double to_double(const Number& n) {
    return std::visit([](auto v) { return static_cast<double>(v); }, n);
  }
  static Parsed<double> read(Reader& r) { return to_double(QN_TRY(r.number_value(expected()))); }
  static Parsed<double> read(const Value& v) {
    if (auto n = number_of(v)) {
      return to_double(*n);
    }
    return fail(invalid_type(describe(v), expected()));
  }
  static void write(Writer& w, double v) { w.f64(v); }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static Parsed<std::vector<T>> read(Reader& r) {
    const auto c = r.peek();
    if (!c) {
      return std::unexpected(r.peek_error("EOF while parsing a value"));
    }
    if (*c != '[') {
      return std::unexpected(r.invalid_type_here(expected()));
    }
    return r.container<std::vector<T>>([&]() -> Parsed<std::vector<T>> {
      std::vector<T> out;
      bool first = true;
      while (QN_TRY(r.next_element(first))) {
        out.push_back(QN_TRY(Codec<T>::read(r)));
      }
      return out;
    });
  }
  static Parsed<std::vector<T>> read(const Value& v) {
    const auto* items = v.get<Array>();
    if (!items) {
      return fail(invalid_type(describe(v), expected()));
    }
    std::vector<T> out;
    out.reserve(items->size());
    for (const auto& item : *items) {
      out.push_back(QN_TRY(Codec<T>::read(item)));
    }
    return out;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& item : v) {
      Codec<T>::write(w, item);
    }
    w.end_array();
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static Parsed<std::optional<T>> read(Reader& r) {
    if (r.peek() == 'n') {
      r.eat();
      QN_TRY(r.literal("ull"));
      return std::nullopt;
    }
    // Wrapped by hand: an expected<bool> would convert to an optional<bool> itself.
    return std::optional<T>(QN_TRY(Codec<T>::read(r)));
  }
  static Parsed<std::optional<T>> read(const Value& v) {
    if (v.is_null()) {
      return std::nullopt;
    }
    return std::optional<T>(QN_TRY(Codec<T>::read(v)));
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <>
struct Codec<Value> {
  static Parsed<Value> read(Reader& r) { return r.value(); }
  static Parsed<Value> read(const Value& v) { return v; }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

}  // namespace qn::json
