/*
 * Compresses the whole input with a single deflate call, which works without a loop because
 * deflateBound sizes the output beforehand.
 */
#include "gzip.hpp"

#include <zlib.h>

#include <stdexcept>

namespace qn::backend::testing {

std::string gzip(std::string_view content) {
  z_stream z{};
  // Adding 16 to MAX_WBITS selects the gzip header and trailer instead of zlib's.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&z, content.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // Freed before the status check, so the throw below leaks no deflate state.
  deflateEnd(&z);
  if (status != Z_STREAM_END) {
    throw std::runtime_error("deflate");
  }
  return out;
}

}  // namespace qn::backend::testing
