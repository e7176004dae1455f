#include "proto/vless/vision.hpp"

#include <algorithm>
#include <cassert>

#include "base/random_below.hpp"
#include "proto/tls/record_view.hpp"

namespace qn::proto {
namespace {

// Blocks are padded up to this many bytes of content plus padding.
constexpr std::int64_t kPaddedSize = 8171;
// A padded sequence opens with the UUID and a block header: shorter chunks
// cannot be one.
constexpr std::size_t kShortestSequenceStart = 20;
// supported_versions holding only TLS 1.3 (RFC 8446 section 4.2.1).
constexpr std::array<std::uint8_t, 6> kTls13SupportedVersions{0x00, 0x2B, 0x00, 0x02, 0x03, 0x04};

// A handshake record of any TLS version whose message is of `type`.
bool is_hello_record(ByteSpan b, std::uint8_t type) {
  const auto header = RecordHeader::parse(b);
  return header && b.size() > kRecordHeaderLen && header->type == kContentHandshake &&
         header->legacy_version >> 8 == 3 && b[kRecordHeaderLen] == type;
}

// The type and version bytes that open an application-data record; its length
// need not be there yet.
bool is_app_data_header(ByteSpan b, std::size_t at) {
  return at + 3 <= b.size() && b[at] == kContentApplicationData &&
         load_be16(&b[at + 1]) == kLegacyRecordVersion;
}

// Nothing but whole application-data records (type 23, legacy version 3.3;
// RFC 8446 section 5.1), each length leading exactly to the next header or the end.
bool is_app_data_write(ByteSpan b) {
  if (b.size() < 6) {
    return false;
  }
  for (std::size_t at = 0; at < b.size();) {
    const auto record = RecordView::complete(b.subspan(at));
    if (!record || record->type() != kContentApplicationData ||
        record->legacy_version() != kLegacyRecordVersion) {
      return false;
    }
    at += record->size();
  }
  return true;
}

// Where a large write is cut: the last record header in 21..8171, so the first
// piece is padded like a packet of its own; half way when there is none.
std::size_t cut_offset(ByteSpan b) {
  for (std::size_t p = std::min<std::size_t>(b.size() - 3, kPaddedSize); p >= 21; --p) {
    if (is_app_data_header(b, p)) {
      return p;
    }
  }
  return b.size() / 2;
}

void append_block(Bytes& out, ByteSpan content, VisionCommand command, VisionState& s,
                  bool long_padding, RandomSource& random) {
  // Callers split longer content: the length field has 16 bits.
  assert(content.size() <= kVisionMaxContent);
  const auto c = static_cast<std::int64_t>(content.size());
  // random_below counts a range of zero as one.
  std::int64_t target = 0;
  if (long_padding && c < s.long_padding_below) {
    target = std::int64_t{s.long_padding_base} + random_below(random, s.long_padding_range) - c;
  } else {
    target = random_below(random, s.short_padding_range);
  }
  const auto padding =
      static_cast<std::size_t>(std::max<std::int64_t>(0, std::min(target, kPaddedSize - c)));

  ByteWriter w(out);
  if (s.uuid_to_send) {
    w.bytes(*s.uuid_to_send);
    s.uuid_to_send.reset();
  }
  w.u8(static_cast<std::uint8_t>(command));
  w.u16(static_cast<std::uint16_t>(content.size()));
  w.u16(static_cast<std::uint16_t>(padding));
  w.bytes(content);
  const std::size_t at = out.size();
  out.resize(at + padding);
  random.fill(std::span(out).subspan(at));
}

// One piece of a write. A piece longer than a block can hold goes out as
// Continue blocks ahead of the block that carries the piece's own command.
void append_piece(Bytes& out, ByteSpan piece, VisionCommand command, VisionState& s,
                  bool long_padding, RandomSource& random) {
  while (piece.size() > kVisionMaxContent) {
    append_block(out, piece.first(kVisionMaxContent), VisionCommand::Continue, s, long_padding,
                 random);
    piece = piece.subspan(kVisionMaxContent);
  }
  append_block(out, piece, command, s, long_padding, random);
}

}  // namespace

VisionState::VisionState(const std::array<std::uint8_t, 16>& user_uuid,
                         const std::array<std::uint32_t, 4>& padding)
    : uuid(user_uuid),
      long_padding_below(padding[0]),
      long_padding_range(padding[1]),
      long_padding_base(padding[2]),
      short_padding_range(padding[3]),
      uuid_to_send(user_uuid) {}

Bytes vision_padding_block(ByteSpan content, VisionCommand command, VisionState& state,
                           bool long_padding, RandomSource& random) {
  Bytes out;
  append_block(out, content, command, state, long_padding, random);
  return out;
}

VisionPadResult vision_pad(ByteSpan data, VisionState& s, RandomSource& random) {
  if (!s.is_tls && is_hello_record(data, kHandshakeClientHello)) {
    s.is_tls = true;
  }
  if (s.writer_direct) {
    return {.framed = std::nullopt, .raw = true};
  }
  if (!s.writer_padding) {
    return {};
  }

  ByteSpan pieces[2] = {data, {}};
  std::size_t count = 1;
  if (data.size() >= kPaddedSize) {
    const std::size_t p = cut_offset(data);
    pieces[0] = data.first(p);
    pieces[1] = data.subspan(p);
    count = 2;
  }
  const ByteSpan last = pieces[count - 1];

  VisionPadResult result;
  Bytes out;
  out.reserve(data.size() + 64 + std::size_t{s.long_padding_base} + s.long_padding_range);
  if (s.is_tls && is_app_data_write(data)) {
    if (count == 2) {
      append_piece(out, pieces[0], VisionCommand::Continue, s, true, random);
    }
    s.writer_padding = false;
    VisionCommand command = VisionCommand::End;
    if (s.tls13_seen) {
      command = VisionCommand::Direct;
      s.writer_direct = true;
      result.switched_to_direct = true;
    }
    append_piece(out, last, command, s, false, random);
  } else if (s.server_hello_seen || s.packets_to_filter > 1) {
    for (std::size_t i = 0; i < count; ++i) {
      append_piece(out, pieces[i], VisionCommand::Continue, s, s.is_tls, random);
    }
  } else {
    // No ServerHello showed while chunks were watched: the inner stream is not
    // a TLS handshake worth hiding, so padding ends here.
    s.writer_padding = false;
    if (count == 2) {
      append_piece(out, pieces[0], VisionCommand::Continue, s, s.is_tls, random);
    }
    append_piece(out, last, VisionCommand::End, s, s.is_tls, random);
  }
  result.framed = std::move(out);
  return result;
}

void vision_filter_tls(ByteSpan b, VisionState& s) {
  if (s.packets_to_filter <= 0) {
    return;
  }
  --s.packets_to_filter;
  if (b.size() < 6) {
    return;
  }
  const auto header = RecordHeader::parse(b);
  if (header->legacy_version == kLegacyRecordVersion && is_hello_record(b, kHandshakeServerHello)) {
    // ServerHello (RFC 8446 section 4.1.3): header 5, type 1, length 3,
    // version 2, random 32, then the session id length at 43.
    const std::uint16_t record_len = header->body_len;
    s.hello_remaining = static_cast<std::int64_t>(header->record_len());
    s.server_hello_seen = true;
    s.is_tls = true;
    if (b.size() >= 79 && record_len > 73) {
      const std::size_t sid = b[43];
      if (46 + sid < b.size()) {
        s.cipher_suite = load_be16(b.data() + 44 + sid);
      }
    }
  } else if (is_hello_record(b, kHandshakeClientHello)) {
    s.is_tls = true;
  }

  if (s.hello_remaining > 0) {
    const auto scan =
        b.first(static_cast<std::size_t>(std::min<std::int64_t>(b.size(), s.hello_remaining)));
    const bool found = std::ranges::search(scan, kTls13SupportedVersions).begin() != scan.end();
    s.hello_remaining -= static_cast<std::int64_t>(b.size());
    if (found) {
      s.tls13_seen = s.cipher_suite >= 0x1301 && s.cipher_suite <= 0x1304;
      s.packets_to_filter = 0;
    } else if (s.hello_remaining <= 0) {
      s.packets_to_filter = 0;
    }
  }
}

Bytes vision_unpad(ByteSpan b, VisionState& s) {
  std::size_t at = 0;
  if (s.header_remaining == -1 && s.content_remaining == -1 && s.padding_remaining == -1) {
    if (b.size() <= kShortestSequenceStart || !std::ranges::equal(b.first(16), s.uuid)) {
      return Bytes(b.begin(), b.end());
    }
    at = 16;
    s.header_remaining = 5;
  }

  Bytes out;
  out.reserve(b.size());
  while (at < b.size()) {
    if (s.header_remaining > 0) {
      const std::uint8_t v = b[at++];
      switch (s.header_remaining--) {
        case 5:
          s.current_command = v;
          break;
        case 4:
          s.content_remaining = v << 8;
          break;
        case 3:
          s.content_remaining += v;
          break;
        case 2:
          s.padding_remaining = v << 8;
          break;
        default:
          s.padding_remaining += v;
          break;
      }
    } else if (s.content_remaining > 0) {
      const auto n =
          std::min<std::size_t>(b.size() - at, static_cast<std::size_t>(s.content_remaining));
      out.insert(out.end(), b.begin() + at, b.begin() + at + n);
      at += n;
      s.content_remaining -= static_cast<std::int32_t>(n);
    } else if (s.padding_remaining > 0) {
      const auto n =
          std::min<std::size_t>(b.size() - at, static_cast<std::size_t>(s.padding_remaining));
      at += n;
      s.padding_remaining -= static_cast<std::int32_t>(n);
    } else if (s.current_command == static_cast<std::int32_t>(VisionCommand::Continue)) {
      s.header_remaining = 5;
    } else {
      // The last block is complete: what follows is the sender's unpadded stream.
      s.header_remaining = s.content_remaining = s.padding_remaining = -1;
      out.insert(out.end(), b.begin() + at, b.end());
      break;
    }
  }
  return out;
}

VisionReadResult vision_read_filter(Bytes&& chunk, VisionState& s) {
  VisionReadResult result;
  // Whether a chunk may hold blocks is decided on the state before it: once
  // padding has ended and the watched chunks have run out, nothing is framed.
  if (s.reader_direct || (!s.reader_padding && s.packets_to_filter <= 0)) {
    result.data = std::move(chunk);
  } else {
    result.data = vision_unpad(chunk, s);
    if (s.content_remaining > 0 || s.padding_remaining > 0 ||
        s.current_command == static_cast<std::int32_t>(VisionCommand::Continue)) {
      s.reader_padding = true;
    } else if (s.current_command == static_cast<std::int32_t>(VisionCommand::Direct)) {
      s.reader_padding = false;
      s.reader_direct = true;
      result.switched_to_direct = true;
    } else if (s.current_command == static_cast<std::int32_t>(VisionCommand::End)) {
      s.reader_padding = false;
    }
  }
  // The inner handshake is watched in the unpadded bytes: the node frames its
  // first blocks with the UUID and a header, so its ServerHello never starts a
  // received chunk.
  vision_filter_tls(result.data, s);
  return result;
}

}  // namespace qn::proto
