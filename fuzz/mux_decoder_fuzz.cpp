// The mux stream from the node, fed in the splits the input chooses. Every frame
// the decoder yields must encode and decode back to itself, but for a target name
// that its replaced invalid bytes made too long for the one-byte length: writing
// that one fails.

#include "proto/vless/mux.hpp"
#include "support/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qn::fuzz::Input in(data, size);
  qn::proto::MuxDecoder decoder;
  while (!in.empty()) {
    const qn::ByteSpan piece = in.take(in.u8() + 1);
    for (const qn::proto::MuxFrame& frame : decoder.feed(piece)) {
      // A data block the decoder read as empty comes back as no data at all.
      std::optional<qn::ByteSpan> body;
      if (frame.option & qn::proto::kMuxOptionData) {
        body = frame.data ? qn::ByteSpan(*frame.data) : qn::ByteSpan();
      }
      const bool name_too_long = frame.target && frame.target->is_domain() &&
                                 frame.target->domain_name().size() > qn::proto::kMaxDomainLength;
      const auto encoded = frame.encode(body);
      QN_FUZZ_CHECK(encoded.has_value() != name_too_long);
      if (!encoded) {
        continue;
      }
      qn::proto::MuxDecoder again;
      const auto frames = again.feed(*encoded);
      QN_FUZZ_CHECK(frames.size() == 1 && frames[0] == frame);
      QN_FUZZ_CHECK(again.buffered() == 0);
    }
  }
  return 0;
}
