/*
 * Renders protocol, AEAD and record errors as strings in two forms: a readable message, and a
 * debug form with the variant's name and its data. ProtoError visits its variant with one lambda
 * per alternative, while the other two types switch over an enum. A new alternative without a
 * lambda in both visits does not compile; a new enumerator without a case would reach the final
 * return and give an empty string.
 */
#include "proto/error.hpp"

#include "base/text.hpp"

namespace qn::proto {
namespace {

// Inherits from every lambda and brings their call operators into one overload set, so std::visit
// picks the handler by the alternative's type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Clang before 17 does not deduce an aggregate's arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Nested errors keep their own text behind a prefix. An AeadError of kind Open that went through
// from_aead reads "crypto: aead authentication failed".
std::string ProtoError::text() const {
  using namespace proto_error;
  return std::visit(
      Overloaded{
          [](const Io& e) { return fmt::format("io: {}", e.error.root_text()); },
          [](const NoResponse&) { return std::string("no server response"); },
          [](const Alert& e) {
            // fmt prints std::uint8_t as a number, not as a character: level 2 with description 40
            // gives "level=2 desc=40".
            return fmt::format("TLS Alert level={} desc={}", e.level, e.description);
          },
          [](const UnexpectedContentType& e) {
            return fmt::format("unexpected content type {}", e.content_type);
          },
          [](const Closed&) { return std::string("connection closed during handshake"); },
          [](const AuthFailed&) { return std::string("authentication failed"); },
          [](const ParseServerHello&) { return std::string("failed to parse ServerHello"); },
          [](const UnsupportedCipher& e) {
            // The width of 6 includes the "0x", so the suite always shows four hex digits: 5
            // prints as 0x0005. debug() prints the same field in decimal, so 0x1301 appears there
            // as 4865.
            return fmt::format("unsupported cipher suite {:#06x}", e.suite);
          },
          [](const TooLarge&) {
            return std::string("handshake exceeded 256 KB without ServerFinished");
          },
          [](const CertVerify&) {
            return std::string(
                "reality certificate verification failed (wrong public key, or not a Reality "
                "server)");
          },
          [](const Crypto& e) { return fmt::format("crypto: {}", e.text); },
      },
      value);
}

std::string ProtoError::debug() const {
  using namespace proto_error;
  return std::visit(
      Overloaded{
          [](const Io& e) { return fmt::format("Io({})", debug_str(e.error.root_text())); },
          [](const NoResponse&) { return std::string("NoResponse"); },
          [](const Alert& e) { return fmt::format("Alert({}, {})", e.level, e.description); },
          [](const UnexpectedContentType& e) {
            return fmt::format("UnexpectedContentType({})", e.content_type);
          },
          [](const Closed&) { return std::string("Closed"); },
          [](const AuthFailed&) { return std::string("AuthFailed"); },
          [](const ParseServerHello&) { return std::string("ParseServerHello"); },
          [](const UnsupportedCipher& e) { return fmt::format("UnsupportedCipher({})", e.suite); },
          [](const TooLarge&) { return std::string("TooLarge"); },
          [](const CertVerify&) { return std::string("CertVerify"); },
          [](const Crypto& e) { return fmt::format("Crypto({})", debug_str(e.text)); },
      },
      value);
}

std::string AeadError::text() const {
  switch (kind) {
    case Kind::Open:
      return "aead authentication failed";
    case Kind::BadKeyLength:
      // key_length has a meaning for this kind only; the other factories set it to 0.
      return fmt::format("bad key length {}", key_length);
    case Kind::Seal:
      return "aead seal failed (plaintext too long)";
  }
  return {};
}

std::string AeadError::debug() const {
  switch (kind) {
    case Kind::Open:
      return "Open";
    case Kind::BadKeyLength:
      return fmt::format("BadKeyLength({})", key_length);
    case Kind::Seal:
      return "Seal";
  }
  return {};
}

// The Open and Seal texts start with "record", which tells them apart from the AeadError texts.
std::string record_error_text(RecordError e) {
  switch (e) {
    case RecordError::CiphertextTooShort:
      return "ciphertext too short";
    case RecordError::EmptyPlaintext:
      return "empty decrypted data";
    case RecordError::NoContentType:
      return "no content type found";
    case RecordError::Open:
      return "record authentication failed";
    case RecordError::Seal:
      return "record seal failed";
  }
  return {};
}

// Open and Seal give the same strings here as in AeadError::debug, so the debug form alone does
// not show which of the two types failed.
std::string record_error_debug(RecordError e) {
  switch (e) {
    case RecordError::CiphertextTooShort:
      return "CiphertextTooShort";
    case RecordError::EmptyPlaintext:
      return "EmptyPlaintext";
    case RecordError::NoContentType:
      return "NoContentType";
    case RecordError::Open:
      return "Open";
    case RecordError::Seal:
      return "Seal";
  }
  return {};
}

}  // namespace qn::proto
