#include "proto/tls/record_stream.hpp"

#include "proto/tls/record.hpp"

namespace qn::proto {
namespace {

constexpr std::uint8_t kCloseNotify[] = {0x01, 0x00};  // warning, close_notify
constexpr std::uint8_t kCloseNotifyDescription = 0;

// TLS 1.3 tells alerts by their description alone; the level may be ignored
// (RFC 8446 6).
bool is_close_notify(ByteSpan alert) {
  return alert.size() == 2 && alert[1] == kCloseNotifyDescription;
}

}  // namespace

std::expected<void, RecordError> RecordSealer::seal_one(ByteSpan plaintext, std::uint8_t type,
                                                        Bytes& out) {
  const std::size_t at = out.size();
  out.resize(at + sealed_record_len(plaintext.size()));
  auto sealed =
      seal_record(plaintext, type, key_, iv_, seq_++, std::span<std::uint8_t>(out).subspan(at));
  if (!sealed) {
    out.resize(at);
  }
  return sealed;
}

std::expected<void, RecordError> RecordSealer::seal_application_data(ByteSpan data, Bytes& out) {
  const std::size_t start = out.size();
  out.reserve(start + data.size() + 22 * (data.size() / kMaxRecordPlaintext + 1));
  std::size_t off = 0;
  do {
    const std::size_t n = std::min(kMaxRecordPlaintext, data.size() - off);
    if (auto sealed = seal_one(data.subspan(off, n), kContentApplicationData, out); !sealed) {
      out.resize(start);
      return sealed;
    }
    off += n;
  } while (off < data.size());
  return {};
}

std::expected<void, RecordError> RecordSealer::seal_close_notify(Bytes& out) {
  return seal_one(kCloseNotify, kContentAlert, out);
}

RecordOpener::Pass RecordOpener::parse_pass(Bytes& out) {
  Pass pass;
  std::size_t pos = 0;
  std::optional<std::size_t> failed_at;  // start of a record that did not open
  while (const auto record = RecordView::complete(ByteSpan(buf_).subspan(pos))) {
    const std::size_t record_len = record->size();
    ++pass.records;
    const std::uint8_t outer = record->type();
    if (outer == kContentApplicationData) {
      const ByteSpan body = record->body();
      const std::size_t at = out.size();
      // Decrypt straight into the output; a failed or dropped record is cut off again.
      out.resize(at + (body.size() >= kTagLen ? body.size() - kTagLen : 0));
      auto opened = open_record(key_, body, iv_, seq_++, record->header(),
                                std::span<std::uint8_t>(out).subspan(at));
      if (!opened) {
        out.resize(at);
        failed_at = pos;
        pass.stopped = OpenStatus::Undecryptable;
        break;
      }
      out.resize(at + opened->content.size());
      if (opened->content_type == kContentHandshake) {
        out.resize(at);  // NewSessionTicket and the like
      } else if (opened->content_type == kContentAlert) {
        const bool close_notify = is_close_notify(opened->content);
        out.resize(at);
        pos += record_len;
        pass.stopped = close_notify ? OpenStatus::Closed : OpenStatus::Alert;
        break;
      }
    } else if (outer == kContentAlert) {
      pos += record_len;
      pass.stopped = OpenStatus::Alert;
      break;
    }
    pos += record_len;
  }
  if (pass.stopped == OpenStatus::Closed) {
    // Whatever follows the peer's close_notify is not read (RFC 8446 6.1).
    closed_ = true;
    buf_.clear();
  } else if (failed_at) {
    // The failing record stays first in the buffer.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(*failed_at));
  } else {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  return pass;
}

bool RecordOpener::strip_response_header(Bytes& out, std::size_t from) {
  if (response_seen_) {
    return true;
  }
  response_seen_ = true;
  const std::size_t n = out.size() - from;
  // VLESS response: version 0, addons length B, B addon bytes.
  if (n >= 2 && out[from] == 0 && n >= std::size_t{out[from + 1]} + 2) {
    const std::size_t header_len = std::size_t{out[from + 1]} + 2;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(from),
              out.begin() + static_cast<std::ptrdiff_t>(from + header_len));
  }
  return out.size() > from;
}

OpenStatus RecordOpener::next(Bytes& out) {
  const std::size_t from = out.size();
  while (!closed_) {
    const Pass pass = parse_pass(out);
    if (out.size() > from) {
      // Data first; an error behind it is met again (decryption) or dropped
      // (alert), and a close_notify ends the stream at the next call.
      if (strip_response_header(out, from)) {
        return OpenStatus::Data;
      }
    } else if (pass.stopped == OpenStatus::Undecryptable) {
      undecryptable_ = std::exchange(buf_, {});
      return OpenStatus::Undecryptable;
    } else if (pass.stopped == OpenStatus::Alert) {
      return OpenStatus::Alert;
    }
    if (!closed_ && (pass.records == 0 || buf_.empty())) {
      return OpenStatus::NeedMore;
    }
  }
  return OpenStatus::Closed;
}

}  // namespace qn::proto
