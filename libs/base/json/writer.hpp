#pragma once

// The JSON writer: compact (no white space anywhere) or pretty (two spaces per
// level, `"key": value`, `[]` and `{}` when empty, no final newline). Strings escape
// quote, backslash and the control characters (\b \t \n \f \r, else \u00xx in lower
// case); everything else, non-ASCII included, is written as it stands.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

namespace qn::json {

enum class Style { Compact, Pretty };

class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

  void null();
  void boolean(bool v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  // Shortest round-trip text, ".0" added when integral; a non-finite value as null.
  void f64(double v);
  void string(std::string_view v);
  void value(const Value& v);

  void begin_array();
  void end_array();
  void begin_object();
  void end_object();
  // The next member's key; its value follows with one of the calls above.
  void key(std::string_view k);

 private:
  struct Frame {
    bool empty = true;
  };
  void before_value();
  void begin(char open);
  void end(char close);
  void new_line();
  void quoted(std::string_view v);

  std::string& out_;
  Style style_;
  std::vector<Frame> open_;
  bool after_key_ = false;
};

}  // namespace qn::json
