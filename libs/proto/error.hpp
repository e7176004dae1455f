#pragma once

// The proxy protocol's errors. Their display texts reach logs and the connect
// errors the user sees, so they are fixed word for word.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "base/error.hpp"

namespace qn::proto {

namespace proto_error {
struct Io {
  Error error;  // an I/O error
};
struct NoResponse {};
struct Alert {
  std::uint8_t level = 0;
  std::uint8_t description = 0;
};
struct UnexpectedContentType {
  std::uint8_t content_type = 0;
};
struct Closed {};
struct AuthFailed {};
struct ParseServerHello {};
struct UnsupportedCipher {
  std::uint16_t suite = 0;
};
struct TooLarge {};
struct CertVerify {};
struct Crypto {
  std::string text;
};
}  // namespace proto_error

// Alternatives in their code order 0 to 10.
using ProtoErrorValue =
    std::variant<proto_error::Io, proto_error::NoResponse, proto_error::Alert,
                 proto_error::UnexpectedContentType, proto_error::Closed, proto_error::AuthFailed,
                 proto_error::ParseServerHello, proto_error::UnsupportedCipher,
                 proto_error::TooLarge, proto_error::CertVerify, proto_error::Crypto>;

struct ProtoError {
  ProtoErrorValue value;

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  std::string text() const;
  // Variant name with its data: Alert(2, 40), Crypto("..."), CertVerify.
  std::string debug() const;
};

struct AeadError {
  enum class Kind { Open, BadKeyLength, Seal };
  Kind kind = Kind::Open;
  std::size_t key_length = 0;  // only for BadKeyLength

  static AeadError open() { return {Kind::Open, 0}; }
  static AeadError bad_key_length(std::size_t n) { return {Kind::BadKeyLength, n}; }
  static AeadError seal() { return {Kind::Seal, 0}; }
  bool operator==(const AeadError&) const = default;

  std::string text() const;
  std::string debug() const;
};

enum class RecordError { CiphertextTooShort, EmptyPlaintext, NoContentType, Open, Seal };

std::string record_error_text(RecordError e);
std::string record_error_debug(RecordError e);

template <class T>
using ProtoResult = std::expected<T, ProtoError>;

// A successful AEAD result passes; an AeadError becomes Crypto with its text.
template <class T>
ProtoResult<T> from_aead(std::expected<T, AeadError> r) {
  if (r.has_value()) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  }
  return std::unexpected(ProtoError{proto_error::Crypto{r.error().text()}});
}

// The error as the rest of the system carries it.
inline Error to_error(ProtoError e) { return Error::typed(std::move(e)); }
inline Error to_error(AeadError e) { return Error::typed(e); }
inline Error to_error(RecordError e) { return Error::typed(e); }

}  // namespace qn::proto

template <>
struct fmt::formatter<qn::proto::ProtoError> : fmt::formatter<std::string_view> {
  auto format(const qn::proto::ProtoError& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
template <>
struct fmt::formatter<qn::proto::AeadError> : fmt::formatter<std::string_view> {
  auto format(const qn::proto::AeadError& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
template <>
struct fmt::formatter<qn::proto::RecordError> : fmt::formatter<std::string_view> {
  auto format(qn::proto::RecordError e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(qn::proto::record_error_text(e), ctx);
  }
};
