#include "backend/gunzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace qn::backend {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }  // gzip wrapper only
  ~Inflater() {
    if (ok_) {
      inflateEnd(&stream_);
    }
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace

std::optional<std::string> gunzip(std::string_view compressed, std::size_t max_output) {
  Inflater inflater;
  if (!inflater.ok()) {
    return std::nullopt;
  }
  z_stream& z = inflater.stream();
  // Reserved at once: grown by doubling, the buffer could take twice the cap. The
  // pages that are never written are never backed.
  std::string out;
  out.reserve(max_output + 1);
  std::size_t fed = 0;
  while (true) {
    if (z.avail_in == 0 && fed < compressed.size()) {
      const std::size_t n = std::min<std::size_t>(compressed.size() - fed, UINT_MAX);
      // zlib reads through a non-const pointer but never writes its input.
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + fed));
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    // One byte past the limit is room enough to see that it was passed.
    const std::size_t room = std::min(kChunk, max_output + 1 - out.size());
    const std::size_t before = out.size();
    out.resize(before + room);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    z.avail_out = static_cast<uInt>(room);
    const int status = inflate(&z, Z_NO_FLUSH);
    out.resize(before + room - z.avail_out);
    if (out.size() > max_output) {
      return std::nullopt;
    }
    if (status == Z_STREAM_END) {
      return out;
    }
    if (status == Z_BUF_ERROR && z.avail_in == 0 && fed == compressed.size()) {
      return std::nullopt;  // the input ended inside the member
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      return std::nullopt;
    }
  }
}

}  // namespace qn::backend
