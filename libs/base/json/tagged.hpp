#pragma once

// Internally tagged variants: one object whose tag entry (anywhere in it) names the
// variant, the other entries being the variant's fields; or an array whose first
// element is the tag. The rest is buffered as a Value until the variant is known,
// then read as the variant's record; those faults carry no position of their own.
//
//   using Undo = std::variant<Cmd, File, Route>;         // each alternative a record
//   template <>
//   struct qn::json::TaggedTraits<Undo> {
//     static constexpr std::string_view names[] = {"cmd", "file", "route"};
//     static constexpr TagSpec spec{"kind", "internally tagged enum Undo", names};
//   };
//   // Codec<Undo> now reads both forms and writes {"kind":"route",<Route fields>}.

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "base/json/record.hpp"

namespace qn::json {

struct TagSpec {
  std::string_view key;                     // the tag's key, "kind"
  std::string_view expected;                // "internally tagged enum Undo"
  std::span<const std::string_view> names;  // variant names, in alternative order
};

// The variant a tag named and the rest of the message: an Object of the other
// entries in order, or an Array of the elements after the tag.
struct Tagged {
  std::size_t variant;
  Value rest;
};

Parsed<Tagged> read_tagged(Reader& reader, const TagSpec& spec);
Parsed<Tagged> read_tagged(const Value& value, const TagSpec& spec);

// Specialise with `static constexpr TagSpec spec` to read and write a std::variant
// of records in the tagged form.
template <class V>
struct TaggedTraits;

template <class V>
concept IsTagged = requires {
  TaggedTraits<V>::spec;
};

template <IsTagged V>
struct Codec<V> {
  static constexpr const TagSpec& spec = TaggedTraits<V>::spec;

  static std::string expected() { return std::string(spec.expected); }
  static Parsed<V> read(Reader& r) {
    auto tagged = QN_TRY(read_tagged(r, spec));
    return alternative(tagged, std::make_index_sequence<std::variant_size_v<V>>{});
  }
  static Parsed<V> read(const Value& v) {
    auto tagged = QN_TRY(read_tagged(v, spec));
    return alternative(tagged, std::make_index_sequence<std::variant_size_v<V>>{});
  }
  static void write(Writer& w, const V& v) {
    w.begin_object();
    w.key(spec.key);
    w.string(spec.names[v.index()]);
    std::visit(
        [&](const auto& alt) { Codec<std::remove_cvref_t<decltype(alt)>>::write_fields(w, alt); },
        v);
    w.end_object();
  }

 private:
  template <std::size_t... I>
  static Parsed<V> alternative(const Tagged& tagged, std::index_sequence<I...>) {
    Parsed<V> out = fail("");
    const auto read_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
      auto alt = Codec<std::variant_alternative_t<K, V>>::read(tagged.rest);
      if (alt) {
        out = V(std::in_place_index<K>, std::move(*alt));
      } else {
        out = std::unexpected(std::move(alt).error());
      }
    };
    ((tagged.variant == I ? read_one(std::integral_constant<std::size_t, I>{}) : void()), ...);
    return out;
  }
};

}  // namespace qn::json
