#pragma once

// Records: a struct declares its JSON keys once, in a constexpr field table, and is
// then read from text (object or array form) or from a buffered Value, and written.
//
//   struct Plan {
//     std::string slug;
//     std::string currency;
//     std::optional<std::uint32_t> devices;
//     std::optional<std::string> note;
//     bool trial = false;
//
//     static constexpr auto json_record = json::record<Plan>(
//         "Plan",                                            // "struct Plan"
//         json::required("slug", &Plan::slug),               // absent: missing field
//         json::defaulted("currency", &Plan::currency, "USD"),  // absent: "USD"
//         json::nullable("devices", &Plan::devices),         // absent or null: none;
//                                                            // array form needs it
//         json::defaulted("note", &Plan::note).omit_when_none(),  // none: key left out
//         json::defaulted("trial", &Plan::trial));           // absent: as initialised
//   };
//
//   auto plan = json::from_text<Plan>(body);        // Result<Plan>, errors positioned
//   auto back = json::from_value<Plan>(value);      // same rules, no position
//   std::string text = json::to_text(*plan);        // compact; Style::Pretty for pretty
//
// A defaulted field without a value takes the member's value in a default-constructed
// record; the value may be anything the member is constructible from, or a function
// returning it. `.defaulted_as_whole()` on the record makes every field defaulted.

#include <fmt/format.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/json/codec.hpp"

namespace qn::json {

enum class FieldKind {
  Required,   // absent: missing field; array form: invalid length
  Nullable,   // absent or null: none; array form: invalid length
  Defaulted,  // absent (and missing at the end of the array form): the default
};

struct NoDefault {};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class C, class M, class D = NoDefault>
struct Field {
  using Member = M;
  std::string_view key;
  M C::*member;
  FieldKind kind;
  D fallback{};
  bool omit_none = false;

  // The field is written only when it holds a value.
  constexpr Field omit_when_none() const {
    static_assert(is_optional_v<M>, "only an optional field can be left out");
    Field f = *this;
    f.omit_none = true;
    return f;
  }
  void apply_default(C& record) const {
    if constexpr (std::is_invocable_v<const D&>) {
      record.*member = fallback();
    } else if constexpr (!std::is_same_v<D, NoDefault>) {
      record.*member = M(fallback);
    }
  }
};

template <class C, class M>
constexpr Field<C, M> required(std::string_view key, M C::*member) {
  static_assert(!is_optional_v<M>, "an optional field is nullable or defaulted");
  return {key, member, FieldKind::Required};
}
template <class C, class M>
constexpr Field<C, M> nullable(std::string_view key, M C::*member) {
  static_assert(is_optional_v<M>, "a nullable field holds a std::optional");
  return {key, member, FieldKind::Nullable};
}
template <class C, class M>
constexpr Field<C, M> defaulted(std::string_view key, M C::*member) {
  return {key, member, FieldKind::Defaulted};
}
template <class C, class M, class D>
constexpr Field<C, M, D> defaulted(std::string_view key, M C::*member, D value) {
  return {key, member, FieldKind::Defaulted, value};
}

template <class C, class... F>
struct Record {
  std::string_view name;
  std::tuple<F...> fields;
  bool all_defaulted = false;

  constexpr Record defaulted_as_whole() const {
    Record r = *this;
    r.all_defaulted = true;
    return r;
  }
};

template <class C, class... F>
constexpr Record<C, F...> record(std::string_view name, F... fields) {
  return {name, std::tuple<F...>(fields...)};
}

template <class T>
concept IsRecord = requires {
  T::json_record.fields;
};

template <IsRecord C>
struct Codec<C> {
  static constexpr const auto& table = C::json_record;
  static constexpr std::size_t size =
      std::tuple_size_v<std::remove_cvref_t<decltype(table.fields)>>;

  static std::string expected() { return fmt::format("struct {}", table.name); }
  // "struct X with K elements".
  static std::string expected_length() {
    return fmt::format("struct {} with {} element{}", table.name, size, size == 1 ? "" : "s");
  }

  static Parsed<C> read(Reader& r) {
    const auto c = r.peek();
    if (!c) {
      return std::unexpected(r.peek_error("EOF while parsing a value"));
    }
    if (*c == '{') {
      return r.container<C>([&] { return read_object(r); });
    }
    if (*c == '[') {
      return r.container<C>([&] { return read_array(r); });
    }
    return std::unexpected(r.invalid_type_here(expected()));
  }

  static Parsed<C> read(const Value& v) {
    if (const auto* members = v.get<Object>()) {
      C out{};
      std::array<bool, size> seen{};
      for (const auto& [key, item] : *members) {
        const std::size_t index = find(key);
        if (index == size) {
          continue;
        }
        if (seen[index]) {
          return fail(duplicate_field(key));
        }
        seen[index] = true;
        QN_TRY(read_field(index, out, [&](auto codec) { return codec.read(item); }));
      }
      QN_TRY(finish(out, seen));
      return out;
    }
    if (const auto* items = v.get<Array>()) {
      C out{};
      std::size_t next = 0;
      QN_TRY(read_elements(
          out, [&](auto codec) -> Parsed<std::optional<typename decltype(codec)::Type>> {
            if (next == items->size()) {
              return std::nullopt;
            }
            return std::optional(QN_TRY(codec.read((*items)[next++])));
          }));
      if (items->size() > size) {
        return fail(invalid_length(items->size(), elements_in_sequence(size)));
      }
      return out;
    }
    return fail(invalid_type(describe(v), expected()));
  }

  static void write(Writer& w, const C& record) {
    w.begin_object();
    write_fields(w, record);
    w.end_object();
  }
  // The members alone, into an object the caller opened (after a tag entry).
  static void write_fields(Writer& w, const C& record) {
    for_each([&](std::size_t, const auto& field) {
      const auto& value = record.*field.member;
      if constexpr (is_optional_v<std::remove_cvref_t<decltype(value)>>) {
        if (field.omit_none && !value) {
          return;
        }
      }
      w.key(field.key);
      json::write(w, value);
    });
  }

 private:
  // Hands a field's codec to a read function with the member type it gives.
  template <class M>
  struct FieldCodec {
    using Type = M;
    static Parsed<M> read(Reader& r) { return Codec<M>::read(r); }
    static Parsed<M> read(const Value& v) { return Codec<M>::read(v); }
  };

  template <class Visit>
  static void for_each(Visit&& visit) {
    std::apply(
        [&](const auto&... field) {
          std::size_t i = 0;
          (visit(i++, field), ...);
        },
        table.fields);
  }

  static FieldKind kind_of(FieldKind declared) {
    return table.all_defaulted ? FieldKind::Defaulted : declared;
  }

  static std::size_t find(std::string_view key) {
    std::size_t found = size;
    for_each([&](std::size_t i, const auto& field) {
      if (found == size && field.key == key) {
        found = i;
      }
    });
    return found;
  }

  static std::string_view key_at(std::size_t index) {
    std::string_view key;
    for_each([&](std::size_t i, const auto& field) {
      if (i == index) {
        key = field.key;
      }
    });
    return key;
  }

  // Reads field `index` into `out` with `read(FieldCodec<M>{})`.
  template <class Read>
  static Parsed<void> read_field(std::size_t index, C& out, Read&& read) {
    Parsed<void> status;
    for_each([&](std::size_t i, const auto& field) {
      if (i != index) {
        return;
      }
      using M = typename std::remove_cvref_t<decltype(field)>::Member;
      auto value = read(FieldCodec<M>{});
      if (value) {
        out.*field.member = std::move(*value);
      } else {
        status = std::unexpected(std::move(value).error());
      }
    });
    return status;
  }

  // Object form, at its close: defaults for what was not seen, the first absent
  // required field fails.
  static Parsed<void> finish(C& out, const std::array<bool, size>& seen) {
    Parsed<void> status;
    for_each([&](std::size_t i, const auto& field) {
      if (!status || seen[i]) {
        return;
      }
      switch (kind_of(field.kind)) {
        case FieldKind::Required:
          status = fail(missing_field(field.key));
          break;
        case FieldKind::Nullable:
          out.*field.member = {};
          break;
        case FieldKind::Defaulted:
          field.apply_default(out);
          break;
      }
    });
    return status;
  }

  // Array form: `next(FieldCodec<M>{})` gives the next element read as M, or none
  // when the elements have run out.
  template <class Next>
  static Parsed<void> read_elements(C& out, Next&& next) {
    Parsed<void> status;
    for_each([&](std::size_t i, const auto& field) {
      if (!status) {
        return;
      }
      using M = typename std::remove_cvref_t<decltype(field)>::Member;
      auto value = next(FieldCodec<M>{});
      if (!value) {
        status = std::unexpected(std::move(value).error());
      } else if (*value) {
        out.*field.member = std::move(**value);
      } else if (kind_of(field.kind) == FieldKind::Defaulted) {
        field.apply_default(out);
      } else {
        status = fail(invalid_length(i, expected_length()));
      }
    });
    return status;
  }

  static Parsed<C> read_object(Reader& r) {
    C out{};
    std::array<bool, size> seen{};
    bool first = true;
    while (const auto key = QN_TRY(r.next_key(first))) {
      const std::size_t index = find(*key);
      if (index == size) {
        QN_TRY(r.colon());
        QN_TRY(r.skip_value());
        continue;
      }
      // Before the repeated value is read.
      if (seen[index]) {
        return fail(duplicate_field(key_at(index)));
      }
      seen[index] = true;
      QN_TRY(r.colon());
      QN_TRY(read_field(index, out, [&](auto codec) { return codec.read(r); }));
    }
    QN_TRY(finish(out, seen));
    return out;
  }

  static Parsed<C> read_array(Reader& r) {
    C out{};
    bool first = true;
    bool ended = false;
    QN_TRY(read_elements(out,
                         [&](auto codec) -> Parsed<std::optional<typename decltype(codec)::Type>> {
                           if (!ended) {
                             ended = !QN_TRY(r.next_element(first));
                           }
                           if (ended) {
                             return std::nullopt;
                           }
                           return std::optional(QN_TRY(codec.read(r)));
                         }));
    return out;
  }
};

}  // namespace qn::json
