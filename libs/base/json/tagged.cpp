/*
 * Separates the tag of a tagged message from everything else, giving the index of the named
 * variant and a buffered remainder. The input may be text behind a Reader or a Value already held,
 * and both routes resolve the name through variant_named. The remainder keeps the shape of the
 * input, Object or Array, so the variant's record codec can then read it in the same form.
 */
#include "base/json/tagged.hpp"

#include <algorithm>

namespace qn::json {
namespace {

// The variant a tag names; an unknown name fails.
Parsed<std::size_t> variant_named(std::string_view name, const TagSpec& spec) {
  // The position in names is the variant index, so with names cmd, file, route the tag "route"
  // gives 2. The order must therefore match the alternatives of the std::variant.
  const auto it = std::find(spec.names.begin(), spec.names.end(), name);
  if (it == spec.names.end()) {
    return fail(unknown_variant(name, spec.names));
  }
  return static_cast<std::size_t>(it - spec.names.begin());
}

constexpr std::string_view kTagExpected = "variant identifier";

Parsed<std::size_t> read_tag(Reader& r, const TagSpec& spec) {
  const auto name = QN_TRY(r.string_value(kTagExpected));
  return fixed(r, variant_named(name, spec));
}

Parsed<std::size_t> read_tag(const Value& v, const TagSpec& spec) {
  const auto* name = v.get<std::string>();
  if (!name) {
    return fail(invalid_type(describe(v), kTagExpected));
  }
  return variant_named(*name, spec);
}

}  // namespace

Parsed<Tagged> read_tagged(Reader& r, const TagSpec& spec) {
  const auto c = r.peek();
  if (!c) {
    return std::unexpected(r.peek_error("EOF while parsing a value"));
  }
  if (*c == '{') {
    return r.container<Tagged>([&]() -> Parsed<Tagged> {
      std::optional<std::size_t> variant;
      Object rest;
      bool first = true;
      while (const auto key = QN_TRY(r.next_key(first))) {
        if (*key == spec.key) {
          // A second tag fails before its value is read, even if it names the same variant.
          if (variant) {
            return fail(duplicate_field(spec.key));
          }
          QN_TRY(r.colon());
          variant = QN_TRY(read_tag(r, spec));
          continue;
        }
        // The key is copied before the reader moves on to the value, so the stored entry owns its
        // name.
        std::string name(*key);
        QN_TRY(r.colon());
        // Unknown and repeated keys are kept here; the record codec that reads the remainder skips
        // the former and rejects the latter.
        rest.emplace_back(std::move(name), QN_TRY(r.value()));
      }
      if (!variant) {
        return fail(missing_field(spec.key));
      }
      return Tagged{*variant, Value(std::move(rest))};
    });
  }
  if (*c == '[') {
    return r.container<Tagged>([&]() -> Parsed<Tagged> {
      bool first = true;
      // An empty array has no tag, which is reported as a missing field rather than a wrong
      // length.
      if (!QN_TRY(r.next_element(first))) {
        return fail(missing_field(spec.key));
      }
      const std::size_t variant = QN_TRY(read_tag(r, spec));
      Array rest;
      while (QN_TRY(r.next_element(first))) {
        rest.push_back(QN_TRY(r.value()));
      }
      return Tagged{variant, Value(std::move(rest))};
    });
  }
  return std::unexpected(r.invalid_type_here(spec.expected));
}

Parsed<Tagged> read_tagged(const Value& value, const TagSpec& spec) {
  if (const auto* members = value.get<Object>()) {
    std::optional<std::size_t> variant;
    Object rest;
    for (const auto& [key, item] : *members) {
      if (key == spec.key) {
        if (variant) {
          return fail(duplicate_field(spec.key));
        }
        variant = QN_TRY(read_tag(item, spec));
      } else {
        rest.emplace_back(key, item);
      }
    }
    if (!variant) {
      return fail(missing_field(spec.key));
    }
    return Tagged{*variant, Value(std::move(rest))};
  }
  if (const auto* items = value.get<Array>()) {
    if (items->empty()) {
      return fail(missing_field(spec.key));
    }
    const std::size_t variant = QN_TRY(read_tag(items->front(), spec));
    // The tag is dropped from the copy, so ["route", 1, 2] leaves [1, 2] and the record's length
    // errors do not count it.
    return Tagged{variant, Value(Array(items->begin() + 1, items->end()))};
  }
  return fail(invalid_type(describe(value), spec.expected));
}

}  // namespace qn::json
