/*
 * Encodes and decodes mux frames: a 16-bit metadata length, the metadata and, when option bit 0 is
 * set, a 16-bit data length with the data. MuxDecoder::feed collects chunks of any size, cuts
 * frames at these lengths, has parse_metadata read the metadata and attaches the data itself. An
 * incomplete frame stays buffered between calls.
 */
#include "proto/vless/mux.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace qn::proto {
namespace {

// Consumed bytes are moved out only once this many lead the buffer.
constexpr std::size_t kCompactThreshold = 4096;
constexpr std::size_t kMaxBlock = 0xFFFF;

// Must run before a length is narrowed to 16 bits: 65,536 would otherwise be written as 0.
Result<void> check_block(std::size_t len, std::string_view what) {
  if (len > kMaxBlock) {
    return Error::io(IoKind::InvalidInput,
                     fmt::format("mux {} of {} bytes exceeds {} bytes", what, len, kMaxBlock));
  }
  return {};
}

}  // namespace

Result<Bytes> MuxFrame::encode_metadata() const {
  Bytes out;
  ByteWriter w(out);
  w.u16(session_id);
  w.u8(static_cast<std::uint8_t>(status));
  w.u8(option);
  if (status == MuxStatus::New && network != 0 && target) {
    w.u8(network);
    w.u16(port);
    QN_TRY(target->write_vless(out));
    if (network == static_cast<std::uint8_t>(MuxNetwork::Udp) && global_id) {
      w.bytes(*global_id);
    }
  }
  return out;
}

Result<Bytes> MuxFrame::encode(std::optional<ByteSpan> payload) const {
  const Bytes metadata = QN_TRY(encode_metadata());
  QN_TRY(check_block(metadata.size(), "metadata"));
  // feed reads a data length whenever bit 0 is set, so a frame with that bit needs a payload; an
  // empty one is written as length 0.
  const bool with_data = payload && (option & kMuxOptionData) != 0;
  if (with_data) {
    QN_TRY(check_block(payload->size(), "data"));
  }
  Bytes out;
  out.reserve(metadata.size() + (with_data ? payload->size() : 0) + 4);
  ByteWriter w(out);
  w.u16(static_cast<std::uint16_t>(metadata.size()));
  w.bytes(metadata);
  if (with_data) {
    w.u16(static_cast<std::uint16_t>(payload->size()));
    w.bytes(*payload);
  }
  return out;
}

std::optional<MuxFrame> MuxFrame::parse_metadata(ByteSpan m) {
  // The range test on the status byte makes the cast to MuxStatus below yield a named value.
  if (m.size() < 4 || m[2] < 1 || m[2] > 4) {
    return std::nullopt;
  }
  MuxFrame f;
  f.session_id = load_be16(m.data());
  f.status = static_cast<MuxStatus>(m[2]);
  f.option = m[3];
  if (f.status != MuxStatus::New) {
    return f;
  }
  if (m.size() < 5 || (m[4] != 1 && m[4] != 2)) {
    return std::nullopt;
  }
  f.network = m[4];
  if (m.size() < 8) {
    return std::nullopt;
  }
  // Offsets in a New frame: session id 0, status 2, option 3, network 4, port 5, address type 7,
  // so the address itself starts at 8.
  f.port = load_be16(m.data() + 5);
  std::size_t end = 0;  // first byte after the address
  switch (m[7]) {
    case kAddrIpv4: {
      if (m.size() < 12) {
        return std::nullopt;
      }
      asio::ip::address_v4::bytes_type b;
      std::copy_n(m.data() + 8, 4, b.begin());
      f.target = TargetAddr::ip(asio::ip::address_v4(b));
      end = 12;
      break;
    }
    case kAddrDomain: {
      // The first test guards the read of the length byte in the second. For a name of 4 bytes the
      // metadata needs at least 13, and `end` becomes 13.
      if (m.size() < 9 || m.size() < 9 + std::size_t{m[8]}) {
        return std::nullopt;
      }
      f.target = TargetAddr::domain(utf8_lossy(m.subspan(9, m[8])));
      end = 9 + std::size_t{m[8]};
      break;
    }
    case kAddrIpv6: {
      if (m.size() < 24) {
        return std::nullopt;
      }
      asio::ip::address_v6::bytes_type b;
      std::copy_n(m.data() + 8, 16, b.begin());
      f.target = TargetAddr::ip(asio::ip::address_v6(b));
      end = 24;
      break;
    }
    default:
      return std::nullopt;
  }
  // Each case has checked that `end` lies within the metadata, so the subtraction cannot wrap.
  // Fewer than 8 trailing bytes are ignored and leave global_id unset.
  if (f.network == static_cast<std::uint8_t>(MuxNetwork::Udp) && m.size() - end >= 8) {
    std::array<std::uint8_t, 8> id;
    std::copy_n(m.data() + end, 8, id.begin());
    f.global_id = id;
  }
  return f;
}

std::vector<MuxFrame> MuxDecoder::feed(ByteSpan received) {
  buf_.insert(buf_.end(), received.begin(), received.end());
  std::vector<MuxFrame> frames;
  while (buf_.size() - pos_ >= 2) {
    const std::uint8_t* at = buf_.data() + pos_;
    const std::size_t avail = buf_.size() - pos_;
    const std::size_t meta_len = load_be16(at);
    // Leaving the loop keeps pos_ at the start of the frame, so the next call reads it again from
    // its length field.
    if (avail < meta_len + 2) {
      break;
    }
    auto frame = MuxFrame::parse_metadata(ByteSpan(at + 2, meta_len));
    // Frames completed earlier in this call are still returned.
    if (!frame) {
      buf_.clear();
      pos_ = 0;
      return frames;
    }
    std::size_t frame_len = meta_len + 2;
    if ((frame->option & kMuxOptionData) != 0) {
      if (avail < meta_len + 4) {
        break;
      }
      // With 4 bytes of metadata and 3 of data, the frame takes 2 + 4 + 2 + 3 = 11 bytes.
      const std::size_t data_len = load_be16(at + meta_len + 2);
      if (avail < meta_len + 4 + data_len) {
        break;
      }
      if (data_len > 0) {
        frame->data = Bytes(at + meta_len + 4, at + meta_len + 4 + data_len);
      }
      frame_len = meta_len + 4 + data_len;
    }
    frames.push_back(std::move(*frame));
    pos_ += frame_len;
  }
  // A small consumed prefix stays in place, which saves copying the remainder on each call. A
  // fully consumed buffer is just cleared.
  if (pos_ > kCompactThreshold) {
    buf_ = Bytes(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), buf_.end());
    pos_ = 0;
  } else if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  return frames;
}

}  // namespace qn::proto
