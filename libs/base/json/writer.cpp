/*
 * Appends JSON text to a string owned by the caller, placing commas, line breaks and indentation
 * itself. Each open array or object has a Frame on a stack that records whether anything has been
 * written in it. Values pass through before_value, which separates array elements, while key
 * separates object members and leaves after_key_ set so that the member's value adds no separator.
 * Calls must be balanced, and inside an object each value must follow a key.
 */
#include "base/json/writer.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace qn::json {

namespace {

void escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
  }
}

}  // namespace

// Indentation follows the current depth, so begin pushes its frame before any child is laid out
// and end pops before placing the closing bracket.
void Writer::new_line() {
  out_ += '\n';
  out_.append(2 * open_.size(), ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value at the top level has nothing to be separated from.
  if (open_.empty()) {
    return;
  }
  // An array element.
  if (!open_.back().empty) {
    out_ += ',';
  }
  open_.back().empty = false;
  if (style_ == Style::Pretty) {
    new_line();
  }
}

void Writer::key(std::string_view k) {
  // Needs an open object, since back() on an empty stack is undefined.
  if (!open_.back().empty) {
    out_ += ',';
  }
  open_.back().empty = false;
  if (style_ == Style::Pretty) {
    new_line();
  }
  quoted(k);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::begin(char open) {
  // The container is itself a value of its parent, so the parent's separator is written before the
  // new frame is pushed.
  before_value();
  out_ += open;
  open_.push_back(Frame{});
}

void Writer::end(char close) {
  // Read before the pop, because the frame is gone afterwards; an empty container closes on the
  // same line.
  const bool empty = open_.back().empty;
  open_.pop_back();
  if (style_ == Style::Pretty && !empty) {
    new_line();
  }
  out_ += close;
}

void Writer::begin_array() { begin('['); }
void Writer::end_array() { end(']'); }
void Writer::begin_object() { begin('{'); }
void Writer::end_object() { end('}'); }

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::u64(std::uint64_t v) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void Writer::i64(std::int64_t v) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void Writer::f64(double v) {
  if (!std::isfinite(v)) {
    // null() calls before_value itself, so calling it earlier as well would write a second comma
    // in an array.
    null();
    return;
  }
  before_value();
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, end);
  const auto e = text.find('e');
  if (e == std::string_view::npos) {
    out_ += text;
    // 3.0 comes out of to_chars as "3" and is written "3.0", so it still looks like a float.
    if (text.find('.') == std::string_view::npos) {
      out_ += ".0";
    }
    return;
  }
  // 1e+300 is written 1e300.
  out_ += text.substr(0, e + 1);
  out_ += text.substr(text[e + 1] == '+' ? e + 2 : e + 1);
}

void Writer::string(std::string_view v) {
  before_value();
  quoted(v);
}

// Runs of bytes that need no escape go in whole: lines of many megabytes are written.
void Writer::quoted(std::string_view v) {
  out_ += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Without the unsigned cast, non-ASCII bytes would be negative where char is signed, and would
    // be taken for control characters.
    const auto c = static_cast<unsigned char>(v[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    // For a"b the quote at index 1 flushes "a", is escaped, and moves run to 2; the append after
    // the loop writes "b".
    out_.append(v.substr(run, i - run));
    escape(out_, c);
    run = i + 1;
  }
  out_.append(v.substr(run));
  out_ += '"';
}

void Writer::value(const Value& v) {
  // Nested arrays and objects recurse through value, so stack use grows with their depth.
  struct Write {
    Writer& w;
    void operator()(std::monostate) const { w.null(); }
    void operator()(bool b) const { w.boolean(b); }
    void operator()(std::uint64_t n) const { w.u64(n); }
    void operator()(std::int64_t n) const { w.i64(n); }
    void operator()(double d) const { w.f64(d); }
    void operator()(const std::string& s) const { w.string(s); }
    void operator()(const Array& items) const {
      w.begin_array();
      for (const auto& item : items) {
        w.value(item);
      }
      w.end_array();
    }
    void operator()(const Object& members) const {
      w.begin_object();
      for (const auto& [k, item] : members) {
        w.key(k);
        w.value(item);
      }
      w.end_object();
    }
  };
  std::visit(Write{*this}, v.storage());
}

}  // namespace qn::json
