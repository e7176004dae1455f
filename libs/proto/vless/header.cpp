#include "proto/vless/header.hpp"

namespace qn::proto {

Result<Bytes> vless_request_header(const std::array<std::uint8_t, 16>& uuid, VlessCommand command,
                                   const TargetAddr& target, std::uint16_t port,
                                   std::optional<std::string_view> flow) {
  Bytes out;
  out.reserve(64);
  ByteWriter w(out);
  w.u8(0x00);
  w.bytes(uuid);
  if (flow && !flow->empty()) {
    // Addons: protocol-buffer field 1, length-delimited, holding the flow. The
    // one-byte length is a valid varint only below 128; the flow is 16 bytes.
    w.u8(static_cast<std::uint8_t>(flow->size() + 2));
    w.u8(0x0A);
    w.u8(static_cast<std::uint8_t>(flow->size()));
    w.bytes(*flow);
  } else {
    w.u8(0x00);
  }
  w.u8(static_cast<std::uint8_t>(command));
  if (command != VlessCommand::Mux) {
    w.u16(port);
    QN_TRY(target.write_vless(out));
  }
  return out;
}

}  // namespace qn::proto
