// Records from the node after the handshake, under a fixed key. Mode 0: the input
// is the raw byte stream, so nearly every record fails its tag. Mode 1: the input
// chooses inner types, plaintexts and where the stream is cut, and the target
// seals the records; when they all carry application data, the opener must
// deliver their plaintexts in order, the VLESS response header taken off the
// front of the first delivery.

#include <algorithm>

#include "proto/tls/record.hpp"
#include "proto/tls/record_stream.hpp"
#include "support/fuzz.hpp"

namespace {

using qn::Bytes;
using qn::proto::OpenStatus;
using qn::proto::RecordOpener;

const qn::proto::Nonce kIv{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

qn::proto::AeadKey fixed_key() { return *qn::proto::AeadKey::create(Bytes(16, 0x42)); }

// Feeds `stream` in the input's cuts; the bytes delivered before the opener stops.
Bytes open_stream(const Bytes& stream, qn::fuzz::Input& cuts) {
  RecordOpener opener(fixed_key(), kIv, {});
  Bytes delivered;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = std::min<std::size_t>(stream.size() - at, cuts.u16() % 20000 + 1);
    opener.append(qn::ByteSpan(stream).subspan(at, n));
    at += n;
    while (true) {
      const OpenStatus status = opener.next(delivered);
      if (status == OpenStatus::Undecryptable || status == OpenStatus::Alert) {
        (void)opener.take_undecryptable();
        return delivered;
      }
      if (status == OpenStatus::Closed) {
        return delivered;  // the peer's close_notify: nothing after it is read
      }
      if (status == OpenStatus::NeedMore) {
        break;
      }
    }
  }
  return delivered;
}

void raw_stream(qn::fuzz::Input& in) {
  const qn::ByteSpan bytes = in.take(in.u16());
  open_stream(Bytes(bytes.begin(), bytes.end()), in);
}

void sealed_records(qn::fuzz::Input& in) {
  qn::proto::AeadKey key = fixed_key();
  Bytes stream;
  Bytes plaintext;
  bool only_data = true;
  for (std::uint64_t seq = 0; seq < 16 && !in.empty(); ++seq) {
    const std::uint8_t pick = in.u8();
    // Mostly application data; else handshake, alert or any type at all.
    const std::uint8_t type = pick < 200   ? qn::proto::kContentApplicationData
                              : pick < 220 ? qn::proto::kContentHandshake
                              : pick < 240 ? qn::proto::kContentAlert
                                           : in.u8();
    const qn::ByteSpan content = in.take(in.u16() % 16385);
    Bytes record(qn::proto::sealed_record_len(content.size()));
    QN_FUZZ_CHECK(qn::proto::seal_record(content, type, key, kIv, seq, record).has_value());
    stream.insert(stream.end(), record.begin(), record.end());
    only_data = only_data && type == qn::proto::kContentApplicationData && !content.empty();
    plaintext.insert(plaintext.end(), content.begin(), content.end());
  }
  const Bytes delivered = open_stream(stream, in);
  if (!only_data) {
    return;
  }
  if (delivered == plaintext) {
    return;
  }
  // Version 0, addons length, addons: gone from the front.
  QN_FUZZ_CHECK(plaintext.size() >= 2 && plaintext[0] == 0);
  const std::size_t header = std::size_t{plaintext[1]} + 2;
  QN_FUZZ_CHECK(plaintext.size() >= header);
  QN_FUZZ_CHECK(
      std::equal(delivered.begin(), delivered.end(), plaintext.begin() + header, plaintext.end()));
  QN_FUZZ_CHECK(delivered.size() == plaintext.size() - header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qn::fuzz::Input in(data, size);
  if (in.u8() & 1) {
    sealed_records(in);
  } else {
    raw_stream(in);
  }
  return 0;
}
