/*
 * Parses JSON text by moving one position, pos_, forward over the bytes, and builds the message
 * and position of what goes wrong. Callers peek() to skip white space and see the next byte, then
 * eat() it or hand over to the routine for that kind of value; several of these expect the opening
 * quote or the sign to be gone already. Strings with escapes are decoded into the shared scratch_,
 * so the next string read overwrites them. value() and container_value() call each other to build
 * a buffered value, while skip_value() passes over one with its own stack and builds nothing.
 */
#include "base/json/reader.hpp"

#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include "base/text.hpp"

namespace qn::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is no hex digit; hex_escape() tests for that.
int hex_value(char c) {
  if (is_digit(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Bytes that end the plain run of a string.
bool ends_plain_run(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
  // control characters, ending the run inside UTF-8 text.
  return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
}

// from_chars reports overflow and underflow alike; the decimal exponent of the
// leading digit tells them apart (a huge magnitude has a positive one).
bool magnitude_overflows(std::string_view digits) {
  // For 123e400 the digits after the leading 1 give 2 and the exponent makes it 402, an overflow.
  // For 0.001e-400 the two zeros and the 1 after the point give -3, and the sum is -403, an
  // underflow.
  long long exponent = 0;
  std::size_t i = digits[0] == '-' ? 1 : 0;
  bool seen_point = false;
  bool found = false;
  for (; i < digits.size() && digits[i] != 'e' && digits[i] != 'E'; ++i) {
    if (digits[i] == '.') {
      seen_point = true;
    } else if (!found && digits[i] != '0') {
      found = true;
      exponent += seen_point ? -1 : 0;
    } else if (found && !seen_point) {
      ++exponent;
    } else if (!found && seen_point) {
      --exponent;
    }
  }
  if (i < digits.size()) {
    long long e = 0;
    std::size_t j = i + 1;
    const bool negative = digits[j] == '-';
    j += digits[j] == '-' || digits[j] == '+' ? 1 : 0;
    // The cap keeps e from overflowing however many digits follow; by then the sign of the sum is
    // what counts.
    for (; j < digits.size() && e < 1'000'000'000; ++j) {
      e = e * 10 + (digits[j] - '0');
    }
    exponent += negative ? -e : e;
  }
  return exponent > 0;
}

}  // namespace

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string out = fmt::format("unknown variant `{}`, expected ", name);
  if (names.empty()) {
    return out + "nothing";
  }
  if (names.size() == 1) {
    return out + fmt::format("`{}`", names[0]);
  }
  out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  }
  return out;
}

std::string elements_in_sequence(std::size_t count) {
  return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}

ReadError ReadError::at(const Fault& fault, std::string_view text) {
  if (!fault.offset) {
    return {fault.message, std::nullopt};
  }
  const auto before = text.substr(0, *fault.offset);
  std::size_t line = 1;
  for (char c : before) {
    line += c == '\n' ? 1 : 0;
  }
  const auto last_lf = before.rfind('\n');
  const std::size_t column =
      last_lf == std::string_view::npos ? before.size() : before.size() - last_lf - 1;
  return {fault.message, Position{line, column}};
}

std::string ReadError::text() const {
  if (!position) {
    return message;
  }
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

std::string describe(const Number& number) {
  if (const auto* f = std::get_if<double>(&number)) {
    return fmt::format("floating point `{}`", describe_float(*f));
  }
  // Doubles have returned above, so only the two integer kinds get here and both print as plain
  // digits.
  return std::visit([](auto v) { return fmt::format("integer `{}`", v); }, number);
}

// Moves pos_ over the white space, so pos_ stands on the returned byte and a second call gives the
// same one. A zero byte in the text is returned like any other and is not taken for the end.
std::optional<char> Reader::peek() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return c;
    }
    ++pos_;
  }
  return std::nullopt;
}

Parsed<void> Reader::literal(std::string_view rest) {
  for (char want : rest) {
    if (pos_ >= text_.size()) {
      return std::unexpected(error("EOF while parsing a value"));
    }
    // The byte is consumed before it is compared, so the fault's offset takes in the wrong byte.
    if (text_[pos_++] != want) {
      return std::unexpected(error("expected ident"));
    }
  }
  return {};
}

Fault Reader::invalid_type_here(std::string_view expected) {
  // The end of the text becomes a zero byte here and ends in "expected value"; number_value() and
  // string_value() test for the end first to give the EOF message.
  const auto c = peek().value_or('\0');
  switch (c) {
    case 'n':
    case 't':
    case 'f': {
      eat();
      const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
      if (auto ok = literal(rest); !ok) {
        return ok.error();
      }
      const std::string_view found = c == 'n'   ? "null"
                                     : c == 't' ? "boolean `true`"
                                                : "boolean `false`";
      return error(invalid_type(found, expected));
    }
    case '"': {
      eat();
      auto s = string_body();
      if (!s) {
        return s.error();
      }
      return error(invalid_type(fmt::format("string {}", debug_str(*s)), expected));
    }
    case '[':
      return error(invalid_type("sequence", expected));
    case '{':
      return error(invalid_type("map", expected));
    default:
      if (c == '-' || is_digit(c)) {
        if (c == '-') {
          eat();
        }
        // c still holds the sign although its byte is eaten, so it tells number() which way to
        // read.
        auto n = number(c != '-');
        if (!n) {
          return n.error();
        }
        return error(invalid_type(describe(*n), expected));
      }
      return peek_error("expected value");
  }
}

// Finds plain runs and copies them only when an escape forces it. For a\nb the run "a" goes to
// scratch_, escape() adds the line feed, and the run "b" joins them at the closing quote.
Parsed<std::string_view> Reader::string_body() {
  scratch_.clear();
  std::size_t start = pos_;
  while (true) {
    while (pos_ < text_.size() && !ends_plain_run(text_[pos_])) {
      ++pos_;
    }
    if (pos_ == text_.size()) {
      return std::unexpected(error("EOF while parsing a string"));
    }
    const char c = text_[pos_];
    if (c == '"') {
      std::string_view out;
      // An empty scratch_ is taken to mean that no escape was met, so the result is a view of the
      // text itself and costs no copy.
      if (scratch_.empty()) {
        out = text_.substr(start, pos_ - start);
      } else {
        scratch_.append(text_.substr(start, pos_ - start));
        out = scratch_;
      }
      ++pos_;
      // Checked on the decoded bytes and after stepping over the quote, so the fault is placed
      // behind the string and not at the bad byte.
      if (!is_valid_utf8(out)) {
        return std::unexpected(error("invalid unicode code point"));
      }
      return out;
    }
    if (c == '\\') {
      // The run before the backslash must go in first, as escape() appends its character directly
      // behind it.
      scratch_.append(text_.substr(start, pos_ - start));
      ++pos_;
      QN_TRY(escape());
      // The next run begins after the whole escape, which keeps its raw bytes out of the result.
      start = pos_;
    } else {
      ++pos_;
      return std::unexpected(
          error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
  }
}

// Takes exactly four hex digits, high one first: 00e9 gives 0xE9. With fewer than four bytes left,
// pos_ goes to the end of the text so that the fault stands there.
Parsed<std::uint16_t> Reader::hex_escape() {
  if (pos_ + 4 > text_.size()) {
    pos_ = text_.size();
    return std::unexpected(error("EOF while parsing a string"));
  }
  std::uint16_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_value(text_[pos_++]);
    if (v < 0) {
      return std::unexpected(error("invalid escape"));
    }
    n = static_cast<std::uint16_t>(n << 4 | v);
  }
  return n;
}

Parsed<void> Reader::escape() {
  if (pos_ >= text_.size()) {
    return std::unexpected(error("EOF while parsing a string"));
  }
  switch (text_[pos_++]) {
    case '"':
      scratch_ += '"';
      return {};
    case '\\':
      scratch_ += '\\';
      return {};
    case '/':
      scratch_ += '/';
      return {};
    case 'b':
      scratch_ += '\b';
      return {};
    case 'f':
      scratch_ += '\f';
      return {};
    case 'n':
      scratch_ += '\n';
      return {};
    case 'r':
      scratch_ += '\r';
      return {};
    case 't':
      scratch_ += '\t';
      return {};
    case 'u':
      break;
    default:
      return std::unexpected(error("invalid escape"));
  }
  const std::uint16_t n1 = QN_TRY(hex_escape());
  // A low surrogate is valid only as the second half of a pair, which is read below, so one in
  // first place is refused.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) {
    return std::unexpected(error("lone leading surrogate in hex escape"));
  }
  // Outside the surrogate range the four digits are the whole code point.
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(scratch_, n1);
    return {};
  }
  // A high surrogate must be followed by the escaped low one.
  for (char want : {'\\', 'u'}) {
    if (pos_ >= text_.size()) {
      return std::unexpected(error("EOF while parsing a string"));
    }
    const bool match = text_[pos_] == want;
    ++pos_;
    if (!match) {
      return std::unexpected(error("unexpected end of hex escape"));
    }
  }
  const std::uint16_t n2 = QN_TRY(hex_escape());
  if (n2 < 0xDC00 || n2 > 0xDFFF) {
    return std::unexpected(error("lone leading surrogate in hex escape"));
  }
  append_utf8(scratch_, 0x10000 + ((char32_t{n1} - 0xD800) << 10 | (char32_t{n2} - 0xDC00)));
  return {};
}

// Integers without fraction or exponent stay exact while they fit 64 bits; other numbers become
// doubles. pos_ must stand on the first digit, and with positive false the byte before it must be
// the minus.
Parsed<Number> Reader::number(bool positive) {
  // Steps back over the eaten minus so that the text given to the float conversion carries its
  // sign.
  const std::size_t start = positive ? pos_ : pos_ - 1;
  if (pos_ >= text_.size()) {
    return std::unexpected(error("EOF while parsing a value"));
  }
  const char first = text_[pos_++];
  // Stays true while all digits before the exponent are zero, since 0.00 with a huge exponent is
  // still zero and not out of range.
  bool zero_significand = first == '0';
  if (first == '0') {
    // A leading zero stands alone: 0 and 0.5 are accepted, 01 is not.
    if (pos_ < text_.size() && is_digit(text_[pos_])) {
      return std::unexpected(peek_error("invalid number"));
    }
  } else if (is_digit(first)) {
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      ++pos_;
    }
  } else {
    return std::unexpected(error("invalid number"));
  }
  const std::size_t integer_end = pos_;
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      zero_significand = zero_significand && text_[pos_] == '0';
      ++pos_;
    }
    // At least one digit must follow the point, so "1." fails, with a different message at the end
    // of the text than before another byte.
    if (pos_ == digits) {
      return std::unexpected(
          peek_error(pos_ < text_.size() ? "invalid number" : "EOF while parsing a value"));
    }
    is_float = true;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    bool positive_exp = true;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      positive_exp = text_[pos_++] == '+';
    }
    if (pos_ >= text_.size()) {
      return std::unexpected(error("EOF while parsing a value"));
    }
    // The byte is consumed by the test itself, so a fault counts it and the line below reads the
    // first digit from pos_ - 1.
    if (!is_digit(text_[pos_++])) {
      return std::unexpected(error("invalid number"));
    }
    std::int64_t exp = text_[pos_ - 1] - '0';
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      exp = exp * 10 + (text_[pos_++] - '0');
      // Tested after each digit, so exp stays far below the limit of 64 bits. 2147483647 goes on
      // to the normal conversion, 2147483648 is settled here.
      if (exp > std::numeric_limits<std::int32_t>::max()) {
        // An exponent past 32 bits: infinite, or zero for a zero significand or a
        // negative exponent.
        if (!zero_significand && positive_exp) {
          return std::unexpected(error("number out of range"));
        }
        // The remaining digits are still consumed, or the next read would start inside the number.
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
          ++pos_;
        }
        return Number{positive ? 0.0 : -0.0};
      }
    }
    is_float = true;
  }
  const auto digits = text_.substr(start, pos_ - start);
  if (!is_float) {
    std::uint64_t magnitude = 0;
    // The sign is left out because from_chars accepts no minus for an unsigned type.
    const auto mag_digits =
        text_.substr(positive ? start : start + 1, integer_end - (positive ? start : start + 1));
    const auto [end, ec] =
        std::from_chars(mag_digits.data(), mag_digits.data() + mag_digits.size(), magnitude);
    // On overflow the number is read again as a double below: 18446744073709551615 stays an
    // integer, 18446744073709551616 becomes a float.
    if (ec == std::errc{}) {
      if (positive) {
        return Number{magnitude};
      }
      // -0 and magnitudes beyond i64 are floats.
      if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
        // Negates in unsigned arithmetic, where wrapping is defined. A magnitude of 5 wraps to
        // 2^64 - 5, which converts to -5, and 2^63 gives the lowest i64, which could not be
        // negated as a signed number.
        return Number{static_cast<std::int64_t>(0 - magnitude)};
      }
    }
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (magnitude_overflows(digits)) {
      return std::unexpected(error("number out of range"));
    }
    // Too small for a double, as in 1e-400: the result is a zero that keeps the sign.
    value = positive ? 0.0 : -0.0;
  }
  return Number{value};
}

Parsed<Number> Reader::number_value(std::string_view expected) {
  const auto c = peek();
  if (!c) {
    return std::unexpected(peek_error("EOF while parsing a value"));
  }
  if (*c == '-') {
    eat();
    return number(false);
  }
  if (is_digit(*c)) {
    return number(true);
  }
  // Also covers bytes that start no value, which come back as "expected value" and not as an
  // invalid type.
  return std::unexpected(invalid_type_here(expected));
}

Parsed<std::string_view> Reader::string_value(std::string_view expected) {
  const auto c = peek();
  if (!c) {
    return std::unexpected(peek_error("EOF while parsing a value"));
  }
  if (*c != '"') {
    return std::unexpected(invalid_type_here(expected));
  }
  eat();
  return string_body();
}

// The caller sets first to true before the loop and passes the same variable each time. The
// closing bracket is left in place for end_array().
Parsed<bool> Reader::next_element(bool& first) {
  auto c = peek();
  if (c == ']') {
    return false;
  }
  if (c == ',' && !first) {
    eat();
    c = peek();
  } else if (c) {
    if (!first) {
      return std::unexpected(peek_error("expected `,` or `]`"));
    }
    // A comma before the first element also passes here as if it were an element; value() then
    // refuses it with "expected value".
    first = false;
  } else {
    return std::unexpected(peek_error("EOF while parsing a list"));
  }
  // Only reached with a bracket after a comma, because a bracket without one returned false at the
  // top.
  if (c == ']') {
    return std::unexpected(peek_error("trailing comma"));
  }
  if (!c) {
    return std::unexpected(peek_error("EOF while parsing a value"));
  }
  return true;
}

// Works like next_element() but also reads the key, leaving pos_ behind its closing quote; colon()
// must come next. The closing brace is left for end_object().
Parsed<std::optional<std::string_view>> Reader::next_key(bool& first) {
  auto c = peek();
  if (c == '}') {
    return std::nullopt;
  }
  if (c == ',' && !first) {
    eat();
    c = peek();
  } else if (c) {
    if (!first) {
      return std::unexpected(peek_error("expected `,` or `}`"));
    }
    first = false;
  } else {
    return std::unexpected(peek_error("EOF while parsing an object"));
  }
  if (c == '"') {
    eat();
    return string_body();
  }
  if (c == '}') {
    return std::unexpected(peek_error("trailing comma"));
  }
  if (c) {
    return std::unexpected(peek_error("key must be a string"));
  }
  return std::unexpected(peek_error("EOF while parsing a value"));
}

Parsed<void> Reader::colon() {
  const auto c = peek();
  if (c == ':') {
    eat();
    return {};
  }
  return std::unexpected(peek_error(c ? "expected `:`" : "EOF while parsing an object"));
}

// container() calls this even when its visit failed, so that a bracket standing next is consumed
// and a fault without offset is placed behind it. After next_element() gave false the bracket is
// sure to be there; the other branches serve a visit that stopped early.
Parsed<void> Reader::end_array() {
  const auto c = peek();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    // Eats the comma to see what follows it: ",]" is a trailing comma, while another element means
    // the visit took fewer than there are.
    eat();
    const auto after = peek();
    return std::unexpected(peek_error(after == ']' ? "trailing comma" : "trailing characters"));
  }
  return std::unexpected(peek_error(c ? "trailing characters" : "EOF while parsing a list"));
}

Parsed<void> Reader::end_object() {
  const auto c = peek();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') {
    return std::unexpected(peek_error("trailing comma"));
  }
  return std::unexpected(peek_error(c ? "trailing characters" : "EOF while parsing an object"));
}

Parsed<void> Reader::end() {
  if (peek()) {
    return std::unexpected(peek_error("trailing characters"));
  }
  return {};
}

// Starts after the opening quote and checks escapes and control characters without touching
// scratch_, so a key view from next_key() outlives a skipped value.
Parsed<void> Reader::skip_string() {
  while (true) {
    while (pos_ < text_.size() && !ends_plain_run(text_[pos_])) {
      ++pos_;
    }
    if (pos_ == text_.size()) {
      return std::unexpected(error("EOF while parsing a string"));
    }
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c != '\\') {
      return std::unexpected(
          error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    ++pos_;
    if (pos_ >= text_.size()) {
      return std::unexpected(error("EOF while parsing a string"));
    }
    const char e = text_[pos_++];
    if (e == 'u') {
      // Any four hex digits do, since no character is built from them.
      QN_TRY(hex_escape());
    } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
      return std::unexpected(error("invalid escape"));
    }
  }
}

// Starts on the first digit, after any sign. It checks the form alone and converts nothing, so
// 1e400 passes here while number() finds it out of range.
Parsed<void> Reader::skip_number() {
  const char first = pos_ < text_.size() ? text_[pos_] : '\0';
  // Steps over the first byte before judging it, but never past the end of the text.
  pos_ += pos_ < text_.size() ? 1 : 0;
  const auto digit_next = [&] { return pos_ < text_.size() && is_digit(text_[pos_]); };
  if (first == '0') {
    if (digit_next()) {
      return std::unexpected(peek_error("invalid number"));
    }
  } else if (is_digit(first)) {
    while (digit_next()) {
      ++pos_;
    }
  } else {
    return std::unexpected(error("invalid number"));
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (!digit_next()) {
      return std::unexpected(peek_error("invalid number"));
    }
    while (digit_next()) {
      ++pos_;
    }
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      ++pos_;
    }
    // Looked at before the step, so the fault can count the offending byte.
    const bool digit = digit_next();
    pos_ += pos_ < text_.size() ? 1 : 0;
    if (!digit) {
      return std::unexpected(error("invalid number"));
    }
    while (digit_next()) {
      ++pos_;
    }
  }
  return {};
}

Parsed<void> Reader::skip_value() {
  // The open containers, innermost last: an explicit stack instead of recursion, so
  // a skipped value of any depth costs heap, not stack.
  std::vector<char> open;
  // Each turn skips one scalar or opens one container. For {"a":[1,2]} the turns are the brace
  // with its key and colon, the bracket, 1 with its comma, and 2, after which both containers
  // close in the inner loop.
  while (true) {
    const auto c = peek();
    if (!c) {
      return std::unexpected(peek_error("EOF while parsing a value"));
    }
    // True after a finished value, where a comma or a close must follow; false right after an
    // opening byte, where a close or a first slot must follow.
    bool accept_comma = true;
    switch (*c) {
      case 'n':
        eat();
        QN_TRY(literal("ull"));
        break;
      case 't':
        eat();
        QN_TRY(literal("rue"));
        break;
      case 'f':
        eat();
        QN_TRY(literal("alse"));
        break;
      case '-':
        eat();
        QN_TRY(skip_number());
        break;
      case '"':
        eat();
        QN_TRY(skip_string());
        break;
      case '[':
      case '{':
        eat();
        open.push_back(*c);
        accept_comma = false;
        break;
      default:
        if (!is_digit(*c)) {
          return std::unexpected(peek_error("expected value"));
        }
        QN_TRY(skip_number());
    }
    // A scalar outside any container is the whole value; this also keeps open.back() below from
    // running on an empty stack.
    if (open.empty()) {
      return {};
    }
    // After a value (or an opening byte): close containers, or move to the next slot.
    while (true) {
      const auto d = peek();
      const char frame = open.back();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        eat();
        open.pop_back();
        if (open.empty()) {
          return {};
        }
        // The container just closed is itself a finished value in the one around it, so a comma
        // may follow.
        accept_comma = true;
        continue;
      }
      if (!d) {
        return std::unexpected(
            peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
      }
      if (accept_comma) {
        return std::unexpected(
            peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      }
      // Right after an opening byte anything else counts as the start of the first slot and is
      // judged by the code that reads it.
      break;
    }
    // A slot in an object starts with a key and colon; the value behind them is left to the next
    // turn.
    if (open.back() == '{') {
      const auto q = peek();
      if (q != '"') {
        return std::unexpected(
            peek_error(q ? "key must be a string" : "EOF while parsing an object"));
      }
      eat();
      QN_TRY(skip_string());
      QN_TRY(colon());
    }
  }
}

Parsed<Value> Reader::value() {
  const auto c = peek();
  if (!c) {
    return std::unexpected(peek_error("EOF while parsing a value"));
  }
  switch (*c) {
    case 'n':
      eat();
      QN_TRY(literal("ull"));
      return Value();
    case 't':
      eat();
      QN_TRY(literal("rue"));
      return Value(true);
    case 'f':
      eat();
      QN_TRY(literal("alse"));
      return Value(false);
    case '"': {
      eat();
      auto s = QN_TRY(string_body());
      // Copied at once, because the view may point into scratch_.
      return Value(std::string(s));
    }
    case '[':
    case '{':
      return container_value();
    default:
      if (*c == '-' || is_digit(*c)) {
        if (*c == '-') {
          eat();
        }
        auto n = QN_TRY(number(*c != '-'));
        // Keeps the kind that number() chose, so an integer is not turned into a double on the
        // way.
        return std::visit([](auto v) { return Value(v); }, n);
      }
      return std::unexpected(peek_error("expected value"));
  }
}

// pos_ must stand on the opening byte, as it does after the peek() in value(). Each nested
// container passes through container() again, so the depth budget bounds the recursion.
Parsed<Value> Reader::container_value() {
  if (text_[pos_] == '[') {
    return container<Value>([&]() -> Parsed<Value> {
      Array items;
      bool first = true;
      while (QN_TRY(next_element(first))) {
        items.push_back(QN_TRY(value()));
      }
      return Value(std::move(items));
    });
  }
  return container<Value>([&]() -> Parsed<Value> {
    Object members;
    bool first = true;
    while (auto key = QN_TRY(next_key(first))) {
      // The key must be copied before value() runs, as a string inside the value can overwrite
      // scratch_.
      std::string name(*key);
      QN_TRY(colon());
      // Members are appended in text order, and a repeated key is not looked for here.
      members.emplace_back(std::move(name), QN_TRY(value()));
    }
    return Value(std::move(members));
  });
}

}  // namespace qn::json
