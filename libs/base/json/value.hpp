#pragma once

// A JSON value held whole: the untyped "data" of a reply and the entries of a
// tagged message kept until its variant is known. Object entries keep their
// order and their duplicates; numbers keep their kind.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qn::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
 public:
  using Storage = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double,
                               std::string, Array, Object>;

  Value() = default;
  Value(std::nullptr_t) {}                      // NOLINT: null reads naturally
  Value(bool v) : v_(v) {}                      // NOLINT
  Value(std::uint64_t v) : v_(v) {}             // NOLINT
  Value(std::int64_t v) : v_(v) {}              // NOLINT
  Value(double v) : v_(v) {}                    // NOLINT
  Value(std::string v) : v_(std::move(v)) {}    // NOLINT
  Value(const char* v) : v_(std::string(v)) {}  // NOLINT
  Value(Array v) : v_(std::move(v)) {}          // NOLINT
  Value(Object v) : v_(std::move(v)) {}         // NOLINT

  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&v_);
  }
  const Storage& storage() const { return v_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage v_;
};

// What a value is called in an invalid-type message: "null", "boolean `true`",
// "integer `5`", "floating point `1.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);
// The found-part of a float: its shortest fixed form, ".0" added when integral.
std::string describe_float(double value);

}  // namespace qn::json
