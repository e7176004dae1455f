// The node's first bytes: the search for a complete ServerHello, its parse and
// the message the transcript takes from them.

#include "proto/reality.hpp"
#include "support/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qn::ByteSpan bytes(data, size);
  const bool found = qn::proto::find_server_hello(bytes);
  const auto info = qn::proto::parse_server_hello(bytes);
  const qn::ByteSpan message = qn::proto::server_hello_message(bytes);
  if (!message.empty()) {
    QN_FUZZ_CHECK(message.data() >= bytes.data() &&
                  message.data() + message.size() <= bytes.data() + bytes.size());
    QN_FUZZ_CHECK(message[0] == 2);
  }
  // What the handshake reads is always there for its transcript.
  if (found && info) {
    QN_FUZZ_CHECK(!message.empty());
  }
  return 0;
}
