/*
 * Reads TCP headers and options from received segments and writes whole outgoing segments.
 * TcpView::checked settles the lengths first, and parse relies on that when it walks the options;
 * the payload it returns still points into the segment. For output, header_len must count exactly
 * the option bytes that emit writes, since emit takes the data offset and the checksummed length
 * from it.
 */
#include "tcpip/wire/tcp.hpp"

#include <cstring>

#include "tcpip/wire/checksum.hpp"
#include "tcpip/wire/ipv4.hpp"

namespace qn::tcpip {
namespace {

constexpr std::uint8_t kOptEnd = 0;
constexpr std::uint8_t kOptNop = 1;
constexpr std::uint8_t kOptMss = 2;
constexpr std::uint8_t kOptWindowScale = 3;
constexpr std::uint8_t kOptSackPermitted = 4;
constexpr std::uint8_t kOptSack = 5;

}  // namespace

std::expected<TcpView, WireError> TcpView::checked(ByteSpan segment) {
  if (segment.size() < kTcpHeaderLen) {
    return std::unexpected(WireError::Truncated);
  }
  // The high nibble counts 32-bit words: 0x80 gives 8 * 4 = 32 bytes, 12 of them options.
  const std::size_t header_len = (segment[12] >> 4) * 4u;
  if (header_len < kTcpHeaderLen || header_len > segment.size()) {
    return std::unexpected(WireError::BadHeaderLen);
  }
  return TcpView(segment);
}

TcpRepr TcpRepr::parse(const TcpView& view) {
  TcpRepr r;
  r.src_port = view.src_port();
  r.dst_port = view.dst_port();
  r.seq = view.seq();
  r.ack = view.ack();
  r.flags = view.flags();
  r.window = view.window();
  r.payload = view.payload();
  const ByteSpan opts = view.options();
  std::size_t i = 0;
  while (i < opts.size()) {
    const std::uint8_t kind = opts[i];
    if (kind == kOptEnd) {
      break;
    }
    if (kind == kOptNop) {
      ++i;
      continue;
    }
    if (i + 1 >= opts.size()) {
      break;
    }
    const std::size_t len = opts[i + 1];
    // The length counts the kind and length bytes too; a 0 let through would keep i in place
    // forever.
    if (len < 2 || i + len > opts.size()) {
      break;
    }
    const std::uint8_t* body = opts.data() + i + 2;
    // A known kind with an unexpected length is stepped over like an unknown one.
    if (kind == kOptMss && len == 4) {
      r.mss = load_be16(body);
    } else if (kind == kOptWindowScale && len == 3) {
      r.window_scale = body[0];
    } else if (kind == kOptSackPermitted && len == 2) {
      r.sack_permitted = true;
    } else if (kind == kOptSack && len >= 10 && (len - 2) % 8 == 0) {
      // A length of 26 holds (26 - 2) / 8 = 3 blocks; the cap also holds across repeated SACK
      // options.
      for (std::size_t b = 0; b < (len - 2) / 8 && r.sack_count < kMaxSackBlocks; ++b) {
        r.sack[r.sack_count++] = {SeqNum(load_be32(body + 8 * b)),
                                  SeqNum(load_be32(body + 8 * b + 4))};
      }
    }
    i += len;
  }
  return r;
}

// Options are counted with their padding to a multiple of 4. The data offset field ends at 60
// bytes, so the caller must not set everything: MSS, window scale, SACK-permitted and four blocks
// would need 20 + 12 + 36 = 68.
std::size_t TcpRepr::header_len() const {
  std::size_t len = kTcpHeaderLen;
  len += mss ? 4 : 0;
  len += window_scale ? 4 : 0;
  len += sack_permitted ? 4 : 0;
  len += sack_count ? 4 + 8u * sack_count : 0;
  return len;
}

void TcpRepr::emit(std::uint8_t* out, const IpAddr& src, const IpAddr& dst) const {
  const std::size_t hlen = header_len();
  store_be16(out, src_port);
  store_be16(out + 2, dst_port);
  store_be32(out + 4, seq.raw());
  store_be32(out + 8, ack.raw());
  out[12] = static_cast<std::uint8_t>((hlen / 4) << 4);
  out[13] = flags;
  store_be16(out + 14, window);
  // The final sum runs over this field as well, so it must stay zero until then.
  store_be16(out + 16, 0);
  store_be16(out + 18, 0);
  std::uint8_t* o = out + kTcpHeaderLen;
  if (mss) {
    o[0] = kOptMss, o[1] = 4;
    store_be16(o + 2, *mss);
    o += 4;
  }
  if (window_scale) {
    o[0] = kOptNop, o[1] = kOptWindowScale, o[2] = 3, o[3] = *window_scale;
    o += 4;
  }
  if (sack_permitted) {
    o[0] = kOptNop, o[1] = kOptNop, o[2] = kOptSackPermitted, o[3] = 2;
    o += 4;
  }
  if (sack_count) {
    o[0] = kOptNop, o[1] = kOptNop, o[2] = kOptSack,
    o[3] = static_cast<std::uint8_t>(2 + 8 * sack_count);
    o += 4;
    for (std::size_t b = 0; b < sack_count; ++b) {
      store_be32(o, sack[b].left.raw());
      store_be32(o + 4, sack[b].right.raw());
      o += 8;
    }
  }
  if (!payload.empty()) {
    std::memcpy(o, payload.data(), payload.size());
  }
  Checksum sum;
  sum.add_pseudo_header(src, dst, kProtoTcp, hlen + payload.size());
  sum.add({out, hlen + payload.size()});
  store_be16(out + 16, sum.finish());
}

}  // namespace qn::tcpip
