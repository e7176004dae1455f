/*
 * Pins the exact wording of the handshake, AEAD and record errors, since that text reaches users
 * and logs. A table drives each ProtoError through its display text, its fmt output and its debug
 * form. The later tests follow an AEAD failure as from_aead turns it into a ProtoError and
 * to_error wraps that in a chained error with context.
 */
#include "proto/error.hpp"

#include <gtest/gtest.h>

namespace qn::proto {
namespace {

using namespace proto_error;

TEST(ProtoErrors, DisplayAndDebug) {
  struct Case {
    // Display and debug format numbers differently: cipher 0x1303 reads "0x1303" in the text but
    // "4867" in debug, and 0x0a is padded to "0x000a" against a debug "10".
    ProtoError e;
    const char* text;
    const char* debug;
  };
  const Case cases[] = {
      {{Io{Error::os(104)}},
       "io: Connection reset by peer (os error 104)",
       "Io(\"Connection reset by peer (os error 104)\")"},
      {{NoResponse{}}, "no server response", "NoResponse"},
      {{Alert{2, 40}}, "TLS Alert level=2 desc=40", "Alert(2, 40)"},
      {{UnexpectedContentType{23}}, "unexpected content type 23", "UnexpectedContentType(23)"},
      {{Closed{}}, "connection closed during handshake", "Closed"},
      {{AuthFailed{}}, "authentication failed", "AuthFailed"},
      {{ParseServerHello{}}, "failed to parse ServerHello", "ParseServerHello"},
      {{UnsupportedCipher{0x1303}}, "unsupported cipher suite 0x1303", "UnsupportedCipher(4867)"},
      {{UnsupportedCipher{0x0a}}, "unsupported cipher suite 0x000a", "UnsupportedCipher(10)"},
      {{TooLarge{}}, "handshake exceeded 256 KB without ServerFinished", "TooLarge"},
      {{CertVerify{}},
       "reality certificate verification failed (wrong public key, or not a Reality server)",
       "CertVerify"},
      {{Crypto{""}}, "crypto: ", "Crypto(\"\")"},
      {{Crypto{"x25519 shared secret is zero"}},
       "crypto: x25519 shared secret is zero",
       "Crypto(\"x25519 shared secret is zero\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.e.text(), c.text);
    EXPECT_EQ(fmt::format("{}", c.e), c.text);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
  // The variant order is the error's code.
  EXPECT_EQ(ProtoError{Crypto{}}.value.index(), 10u);
  // Adding or moving an alternative ahead of these two shifts their index, so new ones can only go
  // after Crypto without changing existing codes.
  EXPECT_EQ(ProtoError{UnsupportedCipher{}}.value.index(), 7u);
}

TEST(ProtoErrors, AeadAndRecordTexts) {
  EXPECT_EQ(AeadError::open().text(), "aead authentication failed");
  EXPECT_EQ(AeadError::bad_key_length(20).text(), "bad key length 20");
  EXPECT_EQ(AeadError::seal().text(), "aead seal failed (plaintext too long)");
  EXPECT_EQ(AeadError::bad_key_length(20).debug(), "BadKeyLength(20)");
  const std::pair<RecordError, const char*> records[] = {
      {RecordError::CiphertextTooShort, "ciphertext too short"},
      {RecordError::EmptyPlaintext, "empty decrypted data"},
      {RecordError::NoContentType, "no content type found"},
      {RecordError::Open, "record authentication failed"},
      {RecordError::Seal, "record seal failed"},
  };
  for (const auto& [e, text] : records) {
    EXPECT_EQ(fmt::format("{}", e), text);
  }
}

TEST(ProtoErrors, FromAead) {
  std::expected<int, AeadError> ok = 5;
  // A success passes through with its value untouched; only the error side is converted.
  EXPECT_EQ(from_aead(ok).value(), 5);
  std::expected<int, AeadError> bad = std::unexpected(AeadError::bad_key_length(20));
  const auto r = from_aead(bad);
  // The AEAD error survives only as text inside Crypto, so the length 20 is readable in the
  // message.
  ASSERT_TRUE(r.error().is<Crypto>());
  EXPECT_EQ(r.error().text(), "crypto: bad key length 20");
  // As a chained error the root text shows under its context.
  const auto chained = to_error(r.error()).context("reality handshake");
  EXPECT_EQ(fmt::format("{:#}", chained), "reality handshake: crypto: bad key length 20");
  // Adding context must not hide the typed error: callers can still fetch the ProtoError from the
  // chain.
  EXPECT_NE(chained.get<ProtoError>(), nullptr);
}

}  // namespace
}  // namespace qn::proto
