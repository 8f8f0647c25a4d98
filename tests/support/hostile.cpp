/*
 * Makes payloads that cost a client far more than their size suggests, streaming zeros through
 * zlib in blocks so that only the packed output grows with the requested size.
 */
#include "support/hostile.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace support {

std::string gzippedZeros(std::size_t size) {
  z_stream stream{};
  // 16 more window bits ask for a gzip wrapper.
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  const std::vector<Bytef> zeros(std::size_t{1} << 20, 0);
  std::vector<Bytef> out(std::size_t{1} << 16);
  std::string packed;
  std::size_t left = size;
  // Runs once even for size 0, so deflate still gets Z_FINISH and writes a complete, empty gzip
  // stream.
  do {
    const auto piece = std::min(left, zeros.size());
    left -= piece;
    stream.next_in = const_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(piece);
    // A full output buffer means deflate may hold more, so it is called again before next_in moves
    // on.
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      packed.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (left > 0);
  deflateEnd(&stream);
  return packed;
}

std::string nestedJson(std::size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

}  // namespace support
